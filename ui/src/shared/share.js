// The share controller: granted paths in, a live WebTorrent share out. The
// steps live beside it: the shell's build (share-build.js), the network
// (share-network.js), the engine (share-engine.js), and the share view's
// controls (share-qr.js, copy-button.js, expiry-countdown.js,
// download-limit.js).
import { texts } from './contract.js'
import { buildShareLink, errorText } from './format.js'
import { baseName, shareTitle } from './path-label.js'
import { expandPaths } from './shell.js'
import { showError } from './show-error.js'
import { ShareCancelled } from './share-cancelled.js'
import { buildShare, releaseWithPage } from './share-build.js'
import { openShareNetwork } from './share-network.js'
import { startEngine } from './share-engine.js'
import { showQrCode } from './share-qr.js'
import { wireCopyButton } from './copy-button.js'
import { startExpiryCountdown } from './expiry-countdown.js'
import { limitDownloads } from './download-limit.js'

// Lists the files of the chosen paths as the share will read them. What makes
// a share impossible (nothing to share, too many files, too large for
// receivers to open) is told here, before the user sets its options.
export async function listShare (paths) {
  const entries = await expandPaths(paths)
  // The shell never answers an empty list; the engine could not seed one.
  if (!Array.isArray(entries) || entries.length === 0) throw new Error(texts.nothingToShare)
  return entries
}

// Titles name what the user picked, clutter included, as listed.
function titleOf (entries) {
  return shareTitle(entries.map((e) => (entries.length === 1 ? baseName(e.name) : e.name)))
}

// entries: as listShare answered; elements: ShareViewElements; options:
// onStop(reason) ('expired', 'limit' or null), password, expiresInMs,
// maxDownloads, and `signal`, which lets a page that reuses the view end a
// share it is replacing (before or after it went live) without the old share
// writing to the view again.
export async function startShare (entries, elements, options = {}) {
  const { onStop, password = null, expiresInMs = null, maxDownloads = null, signal } = options ?? {}
  const { fileNameEl, statusEl, reachEl, progressEl, qrEl, linkEl, copyBtn, stopBtn, expiryEl, downloadsEl } = elements
  const cancelled = () => Boolean(signal && signal.aborted)
  const setStatus = (text) => { if (!cancelled()) statusEl.textContent = text }
  const showProblem = (text) => { if (!cancelled()) showError(text, statusEl) }

  setStatus('Reading files…')
  // The ICE servers of network.json, and those its iceServersUrl answers,
  // fetched while the files are read.
  const network = await openShareNetwork()
  let built
  try {
    built = await buildShare(entries, password, { setStatus, progressEl, cancelled })
  } catch (err) {
    network.stop()
    if (cancelled()) throw new ShareCancelled()
    showError(errorText(err), statusEl)
    throw err
  }
  const release = releaseWithPage(built.token)

  if (!cancelled()) fileNameEl.textContent = titleOf(entries)
  setStatus(entries.length > 1 ? `Seeding ${entries.length} files over WebTorrent…` : 'Seeding file over WebTorrent…')

  // The first peer connections already have the fetched servers.
  await network.ready
  const { client, live } = startEngine(built, network.engine, { onError: showProblem, onAdded: network.watch, signal })
  const abandon = () => {
    client.destroy()
    release()
    network.stop()
    throw new ShareCancelled()
  }
  const torrent = await live
  if (cancelled()) abandon()

  const link = buildShareLink(torrent.magnetURI, network.settings.downloadPage)
  await showQrCode(qrEl, link)
  if (cancelled()) abandon()
  linkEl.value = link
  statusEl.textContent = password ? 'Live — ready to share (password protected)' : 'Live — ready to share'
  network.showReachability(reachEl)

  let stopped = false
  let endCountdown = null
  // reason: 'expired', 'limit', or none when the user or the page ended it.
  const stop = (reason) => {
    if (stopped) return
    stopped = true
    endCountdown?.()
    endCountdown = null
    network.stop()
    torrent.destroy()
    client.destroy()
    release()
    if (typeof onStop === 'function') onStop(reason ?? null)
  }
  signal?.addEventListener('abort', () => stop(), { once: true })

  wireCopyButton(copyBtn, link)
  stopBtn.onclick = () => stop()
  if (expiresInMs) endCountdown = startExpiryCountdown(expiryEl, expiresInMs, () => stop('expired'))
  if (maxDownloads) limitDownloads(torrent, { max: maxDownloads, el: downloadsEl, isStopped: () => stopped, onReached: () => stop('limit') })

  return torrent
}
