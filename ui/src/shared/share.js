// The share controller: granted paths in, a live WebTorrent share out.
import WebTorrent from 'webtorrent/dist/webtorrent.min.js'
import QRCode from 'qrcode'
import { ICE_SERVERS } from './config.js'
import { base64ToBytes, buildShareLink, errorText, formatRemaining, hasAllPieces } from './format.js'
import { MEMORY_STORE_OPTS } from './memory-store.js'
import { buildPasswordPackage } from './package.js'
import { baseName, isSingleFolder, shareTitle } from './path-label.js'
import { expandPaths, readFileAsBase64 } from './shell.js'
import { tickUntil } from './ticker.js'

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

class ShareCancelled extends Error {
  constructor () {
    super('The share was replaced by a newer one.')
    this.name = 'AbortError'
  }
}

// paths: granted path texts; elements: ShareViewElements; options: onStop,
// password, expiresInMs, maxDownloads, and `signal`, which lets a page that
// reuses the view end a share it is replacing (before or after it went live)
// without the old share writing to the view again.
export async function startShare (paths, elements, options = {}) {
  const { onStop, password = null, expiresInMs = null, maxDownloads = null, signal } = options ?? {}
  const { fileNameEl, statusEl, qrEl, linkEl, copyBtn, stopBtn, expiryEl, downloadsEl } = elements
  const cancelled = () => Boolean(signal && signal.aborted)
  const setStatus = (text) => { if (!cancelled()) statusEl.textContent = text }
  const fail = (err) => {
    if (cancelled()) throw new ShareCancelled()
    showError(errorText(err), statusEl)
    throw err
  }

  setStatus('Reading files…')
  const files = []
  try {
    const entries = await expandPaths(paths)
    if (cancelled()) throw new ShareCancelled()
    // The shell never answers an empty list; the engine could not seed one.
    if (!Array.isArray(entries) || entries.length === 0) throw new Error('Nothing to share — the folder has no files.')
    const n = entries.length
    for (let i = 0; i < n; i++) {
      if (n > 1) setStatus(`Reading files… ${i + 1}/${n}`)
      const { data } = await readFileAsBase64(entries[i].path)
      if (cancelled()) throw new ShareCancelled()
      const bytes = base64ToBytes(data)
      const name = n === 1 ? baseName(entries[i].name) : entries[i].name
      files.push(new File([bytes], name))
    }
  } catch (err) {
    fail(err)
  }

  const names = files.map((f) => f.name)
  const count = files.length
  if (!cancelled()) fileNameEl.textContent = shareTitle(names)

  let input = files
  if (password) {
    setStatus('Encrypting…')
    try {
      input = [await buildPasswordPackage(files, password)]
    } catch (err) {
      fail(err)
    }
    if (cancelled()) throw new ShareCancelled()
  }

  setStatus(count > 1 ? `Seeding ${count} files over WebTorrent…` : 'Seeding file over WebTorrent…')

  const client = new WebTorrent({ tracker: { rtcConfig: { iceServers: ICE_SERVERS } } })
  client.on('error', (err) => {
    if (!cancelled()) showError(errorText(err), statusEl)
  })

  const torrentOpts = { ...MEMORY_STORE_OPTS }
  if (!password && count > 1 && !isSingleFolder(names)) torrentOpts.name = 'Shared files'

  const torrent = await new Promise((resolve) => {
    // An engine failure before the share is live is shown by the error
    // listener; the share then never goes live and this stays pending.
    client.seed(input, torrentOpts, resolve)
    signal?.addEventListener('abort', () => resolve(null), { once: true })
  })
  if (cancelled()) {
    client.destroy()
    throw new ShareCancelled()
  }

  const link = buildShareLink(torrent.magnetURI)
  try {
    qrEl.src = await QRCode.toDataURL(link, QR_OPTIONS)
  } catch {
    // A link too long for any QR symbol still works as text.
    qrEl.removeAttribute('src')
  }
  if (cancelled()) {
    client.destroy()
    throw new ShareCancelled()
  }
  linkEl.value = link
  statusEl.textContent = password ? 'Live — ready to share (password protected)' : 'Live — ready to share'

  let stopped = false
  let endTicking = null
  const stop = () => {
    if (stopped) return
    stopped = true
    endTicking?.()
    endTicking = null
    torrent.destroy()
    client.destroy()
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
