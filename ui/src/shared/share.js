// The share controller: granted paths in, a live WebTorrent share out.
import WebTorrent from 'webtorrent/dist/webtorrent.min.js'
import QRCode from 'qrcode'
import { texts } from './contract.js'
import { base64ToBytes, buildShareLink, errorText, formatRemaining, hasAllPieces } from './format.js'
import { baseName, shareTitle } from './path-label.js'
import { expandPaths, shareBuild, shareRelease } from './shell.js'
import { keepIceServersFresh } from './ice-servers.js'
import { engineOptions, readNetworkSettings } from './network-settings.js'
import { showReachability, watchTrackers } from './reachability.js'
import { ShellPieceStore } from './shell-piece-store.js'
import { tickUntil } from './ticker.js'
import { retryTrackersQuickly } from './tracker-retry.js'
import { keepSeedStatusTrue } from './seed-status.js'

const COPY_CONFIRM_MS = 1200
const QR_OPTIONS = {
  errorCorrectionLevel: 'M',
  margin: 1,
  width: 320,
  color: { dark: '#000000ff', light: '#ffffffff' }
}

// Puts the message into the status line as text, never as markup.
export function showError (message, statusEl = document.getElementById('status')) {
  if (!statusEl) return
  const span = statusEl.ownerDocument.createElement('span')
  span.className = 'error'
  span.textContent = String(message)
  statusEl.replaceChildren(span)
}

// The bar beside the status line while the shell reads (and encrypts) the files.
function showProgress (progressEl, done, total) {
  if (!progressEl) return
  const max = Number(total) > 0 ? Number(total) : 1
  progressEl.max = max
  progressEl.value = Math.min(Math.max(Number(done) || 0, 0), max)
  progressEl.hidden = false
}

function hideProgress (progressEl) {
  if (progressEl) progressEl.hidden = true
}

class ShareCancelled extends Error {
  constructor () {
    super('The share was replaced by a newer one.')
    this.name = 'AbortError'
  }
}

// Lists the files of the chosen paths as the share will read them. What makes
// a share impossible (nothing to share, too many files, too large for
// receivers to open) is told here, before the user sets its options.
export async function listShare (paths) {
  const entries = await expandPaths(paths)
  // The shell never answers an empty list; the engine could not seed one.
  if (!Array.isArray(entries) || entries.length === 0) throw new Error(texts.nothingToShare)
  return entries
}

// entries: as listShare answered; elements: ShareViewElements; options:
// onStop, password, expiresInMs, maxDownloads, and `signal`, which lets a page
// that reuses the view end a share it is replacing (before or after it went
// live) without the old share writing to the view again.
export async function startShare (entries, elements, options = {}) {
  const { onStop, password = null, expiresInMs = null, maxDownloads = null, signal } = options ?? {}
  const { fileNameEl, statusEl, reachEl, progressEl, qrEl, linkEl, copyBtn, stopBtn, expiryEl, downloadsEl } = elements
  const cancelled = () => Boolean(signal && signal.aborted)
  const setStatus = (text) => { if (!cancelled()) statusEl.textContent = text }
  const fail = (err) => {
    if (cancelled()) throw new ShareCancelled()
    showError(errorText(err), statusEl)
    throw err
  }

  setStatus('Reading files…')
  // The ICE servers of network.json, and those its iceServersUrl answers,
  // fetched while the files are read.
  const settings = await readNetworkSettings()
  const engine = engineOptions(settings)
  const rtcConfig = engine.tracker.rtcConfig
  let reach = null
  const freshServers = settings.iceServersUrl
    ? keepIceServersFresh({
      url: settings.iceServersUrl,
      configured: settings.iceServers,
      rtcConfig,
      onChange: () => reach?.reprobe()
    })
    : null
  let trackers = null
  const endNetwork = () => {
    freshServers?.stop()
    trackers?.stop()
    reach?.stop()
  }
  let built
  try {
    const n = entries.length
    // The shell reports each file it has read whole; the line names the file
    // being read, as a count of n.
    const showReading = (filesDone) => { if (n > 1) setStatus(`Reading files… ${Math.min(filesDone + 1, n)}/${n}`) }
    showReading(0)
    showProgress(progressEl, 0, 1)
    const onMessage = (message) => {
      if (cancelled() || message?.event !== 'Progress') return
      const { phase, filesDone, bytesDone, bytesTotal } = message.data ?? {}
      if (phase === 'encrypting') setStatus('Encrypting…')
      else if (phase === 'reading' && Number.isInteger(filesDone)) showReading(filesDone)
      showProgress(progressEl, bytesDone, bytesTotal)
    }
    const files = entries.map(({ path, name }) => ({ path, name }))
    built = await shareBuild(files, password, onMessage)
    if (cancelled()) {
      shareRelease(built.token).catch(() => {})
      throw new ShareCancelled()
    }
  } catch (err) {
    hideProgress(progressEl)
    endNetwork()
    fail(err)
  }
  hideProgress(progressEl)
  const { token } = built
  // A page that goes away takes its share with it; the shell drops the token
  // with the window too, this only says so sooner.
  const release = () => {
    window.removeEventListener('pagehide', release)
    shareRelease(token).catch(() => {})
  }
  window.addEventListener('pagehide', release)

  // Titles name what the user picked, clutter included, as listed.
  const names = entries.map((e) => (entries.length === 1 ? baseName(e.name) : e.name))
  const count = names.length
  if (!cancelled()) fileNameEl.textContent = shareTitle(names)

  setStatus(count > 1 ? `Seeding ${count} files over WebTorrent…` : 'Seeding file over WebTorrent…')

  // The first peer connections already have the fetched servers.
  await freshServers?.ready
  const client = new WebTorrent(engine)
  client.on('error', (err) => {
    if (!cancelled()) showError(errorText(err), statusEl)
  })

  // What seed() does with a torrent it created, minus loading the data: the
  // shell hashed the files, so every piece is had and none is verified again.
  // The store keeps the pieces it fetched itself: no engine cache on top.
  const torrentOpts = {
    store: ShellPieceStore,
    storeCacheSlots: 0,
    storeOpts: { token, onError: (text) => { if (!cancelled()) showError(text, statusEl) } },
    skipVerify: true
  }

  const torrent = await new Promise((resolve) => {
    // An engine failure before the share is live is shown by the error
    // listener; the share then never goes live and this stays pending.
    const added = client.add(base64ToBytes(built.torrent), torrentOpts, resolve)
    retryTrackersQuickly(added)
    keepSeedStatusTrue(added)
    trackers = watchTrackers(added, (state) => reach?.trackerChanged(state))
    signal?.addEventListener('abort', () => resolve(null), { once: true })
  })
  if (cancelled()) {
    client.destroy()
    release()
    endNetwork()
    throw new ShareCancelled()
  }

  const link = buildShareLink(torrent.magnetURI, settings.downloadPage)
  try {
    qrEl.src = await QRCode.toDataURL(link, QR_OPTIONS)
  } catch {
    // A link too long for any QR symbol still works as text.
    qrEl.removeAttribute('src')
  }
  if (cancelled()) {
    client.destroy()
    release()
    endNetwork()
    throw new ShareCancelled()
  }
  linkEl.value = link
  statusEl.textContent = password ? 'Live — ready to share (password protected)' : 'Live — ready to share'
  reach = showReachability({ el: reachEl, trackers, iceServers: () => rtcConfig.iceServers })

  let stopped = false
  let endTicking = null
  const stop = () => {
    if (stopped) return
    stopped = true
    endTicking?.()
    endTicking = null
    endNetwork()
    torrent.destroy()
    client.destroy()
    release()
    if (typeof onStop === 'function') onStop()
  }
  signal?.addEventListener('abort', stop, { once: true })

  let restoreTimer = null
  copyBtn.onclick = async () => {
    const clickedAt = Date.now()
    try {
      await navigator.clipboard.writeText(link)
    } catch {
      return
    }
    copyBtn.textContent = 'Copied!'
    clearTimeout(restoreTimer)
    restoreTimer = setTimeout(() => { copyBtn.textContent = 'Copy' }, Math.max(0, COPY_CONFIRM_MS - (Date.now() - clickedAt)))
  }
  stopBtn.onclick = stop

  if (expiresInMs) {
    // Ticks that keep their pace also in a hidden window (see ticker.js).
    if (expiryEl) expiryEl.textContent = `Expires in ${formatRemaining(expiresInMs)}`
    endTicking = tickUntil(Date.now() + expiresInMs, (remaining) => {
      if (remaining > 0) {
        if (expiryEl) expiryEl.textContent = `Expires in ${formatRemaining(remaining)}`
        return
      }
      if (expiryEl) expiryEl.textContent = 'Expired'
      stop()
    })
  }

  if (maxDownloads) {
    const counted = new WeakSet()
    let downloadCount = 0
    const showCount = () => { if (downloadsEl) downloadsEl.textContent = `${downloadCount}/${maxDownloads} downloads used` }
    showCount()
    torrent.on('wire', (wire) => {
      const check = () => {
        if (stopped || counted.has(wire) || !hasAllPieces(wire, torrent.pieces.length)) return
        counted.add(wire)
        downloadCount++
        showCount()
        if (downloadCount >= maxDownloads) stop()
      }
      wire.on('have', check)
      wire.on('bitfield', check)
    })
  }

  return torrent
}
