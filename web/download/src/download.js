// The public download page: opens a Pellvane share link, downloads the share
// peer-to-peer into the browser's private file system (memory where there is
// none), opens password packages as a stream and saves files as streams.
import '@pellvane/shared/polyfills.js'
import WebTorrent from 'webtorrent/dist/webtorrent.min.js'
import { MEMORY_STORE_OPTS } from '@pellvane/shared/memory-store.js'
import { OCTET_STREAM, PACKAGE_NAME, TooManyFilesError, WrongPasswordError, isPasswordPackage, openPasswordPackage } from '@pellvane/shared/package.js'
import { baseName } from '@pellvane/shared/path-label.js'
import { keepSeedStatusTrue } from '@pellvane/shared/seed-status.js'
import { retryTrackersQuickly } from '@pellvane/shared/tracker-retry.js'
import { blobCrc32 } from './crc32.js'
import { WEBRTC_OFF_TEXT } from './diagnosis.js'
import { announceIdentity } from './peer-identity.js'
import { safeEntryName, uniqueEntryNames } from './entry-names.js'
import { keepIceServersFresh } from './ice-refresh.js'
import { SENDER_GONE, memoryProblem, spaceProblem } from './limits.js'
import { senderWatch } from './sender-gone.js'
import { addedTrackers, loadNetwork, namesRelay, withoutServerSources } from './network-config.js'
import { watchNetwork, webRtcWorks } from './network-watch.js'
import { hasPrivateFiles, openPageFolder, sweepLeftovers } from './private-files.js'
import { SHARE_FILE, privateStore } from './private-store.js'
import { progressText, speedMeter } from './progress.js'
import { revokeSaves, saveAs } from './save.js'
import { callWorker, stopWorker } from './worker-client.js'
import { zipBlob } from './zip.js'
import { MAX_LISTED_FILES, formatBytes, magnetFromHash, nameFromMagnet, plainText } from './util.js'

const $ = (id) => document.getElementById(id)
const STATS_MS = 500
// Time for the last "have" messages to reach the sender before the
// connections close, so the sender's download counter sees this download.
const GOODBYE_MS = 1500
const PAYLOAD_FILE = 'payload'
const LOCKED_TITLE = 'Password-protected share'
const REFUSED_SHARES = new Set(['TooManyFilesError', 'ManifestTooLargeError'])

let client = null
let iceRefresh = null // keeps fetched TURN credentials fresh while the page downloads
let folder = null // the page's private folder, or null when the share is in memory
let shareTitle = 'files'
let offered = [] // [{ name, size, blob }] once the share is complete (and unlocked)
let pickedSaves = new Set()

function setStatus (text, isError = false) {
  const status = $('status')
  status.textContent = plainText(text)
  status.classList.toggle('error', isError)
}

function showError (err) {
  setStatus(err?.message || String(err), true)
}

function setTitle (name) {
  $('shareName').textContent = name === PACKAGE_NAME ? LOCKED_TITLE : plainText(name)
}

function endClient () {
  iceRefresh?.stop()
  iceRefresh = null
  client?.destroy()
  client = null
}

// Everything of this share goes from the browser's storage.
async function dropStorage () {
  stopWorker()
  await folder?.removeAll()
}

// A file saved alone is named by the last part of its safe name.
const savedName = (name) => baseName(safeEntryName(name))

// Once each file went through the save dialog, the page keeps no copy.
async function noteSaved (result, keys) {
  if (result !== 'picked' || !folder) return
  for (const key of keys) pickedSaves.add(key)
  if (pickedSaves.size < offered.length) return
  offered = []
  await dropStorage()
  for (const button of document.querySelectorAll('#filesSection button')) button.disabled = true
  setStatus('All files are saved. Nothing of this share is left in this browser.')
}

async function saveOne (index) {
  const file = offered[index]
  try {
    await noteSaved(await saveAs(savedName(file.name), async () => file.blob), [index])
  } catch (err) {
    showError(err)
  }
}

async function checksums (blobs, onBytes) {
  if (globalThis.Worker) return callWorker('crc', { blobs }, { onProgress: ({ done }) => onBytes(done) })
  const out = []
  let sum = 0
  for (const blob of blobs) out.push(await blobCrc32(blob, (n) => onBytes((sum += n))))
  return out
}

async function saveAll () {
  if (offered.length === 1) return saveOne(0)
  const button = $('saveAllBtn')
  button.disabled = true
  const total = offered.reduce((sum, f) => sum + f.size, 0)
  try {
    const result = await saveAs(`${savedName(shareTitle) || 'files'}.zip`, async () => {
      const names = uniqueEntryNames(offered.map((f) => f.name))
      const meter = speedMeter()
      const crcs = await checksums(offered.map((f) => f.blob), (done) => {
        setStatus(`Preparing the zip… ${progressText({ done, total, speed: meter(done) })}`)
      })
      setStatus('Saving…')
      return zipBlob(offered.map((f, i) => ({ name: names[i], blob: f.blob, crc: crcs[i] })))
    })
    setStatus('Download complete. Save your files before you close this page.')
    await noteSaved(result, offered.map((_, i) => i))
  } catch (err) {
    showError(err)
  } finally {
    if (offered.length) button.disabled = false
  }
}

// Lists the files under the names they are saved as; while they are still
// coming their buttons stay disabled.
function listFiles (entries, ready) {
  $('fileList').replaceChildren(...entries.map((entry, index) => {
    const li = document.createElement('li')
    const name = document.createElement('span')
    name.className = 'name'
    name.textContent = safeEntryName(entry.name)
    const size = document.createElement('span')
    size.className = 'size'
    size.textContent = formatBytes(entry.size)
    const button = document.createElement('button')
    button.type = 'button'
    button.textContent = 'Save'
    button.disabled = !ready
    if (ready) button.onclick = () => saveOne(index)
    li.append(name, size, button)
    return li
  }))
  const all = $('saveAllBtn')
  all.textContent = entries.length > 1 ? 'Save all (.zip)' : 'Save'
  all.disabled = !ready
  all.onclick = ready ? saveAll : null
  $('filesSection').hidden = false
}

function offer (files) {
  offered = files
  pickedSaves = new Set()
  listFiles(files, true)
}

// A package too large for memory is only ever opened from a private file.
async function unlock (pkg, password, showDecryption) {
  if (!folder) {
    const files = await openPasswordPackage(new Uint8Array(await pkg.arrayBuffer()), password, { maxFiles: MAX_LISTED_FILES })
    return files.map(({ name, type, bytes }) => ({ name, size: bytes.length, blob: new Blob([bytes], { type: OCTET_STREAM }), type }))
  }
  const files = await callWorker('openPackage', {
    folder: folder.name, source: SHARE_FILE, target: PAYLOAD_FILE, password, maxFiles: MAX_LISTED_FILES
  }, { onProgress: showDecryption })
  await folder.remove(SHARE_FILE)
  const payload = await folder.file(PAYLOAD_FILE)
  return files.map(({ name, size, offset }) => ({ name, size, blob: payload.slice(offset, offset + size, OCTET_STREAM) }))
}

function askForPassword (pkg) {
  $('unlock').hidden = false
  const waiting = 'Download complete. Enter the password to open the files.'
  setStatus(waiting)
  const input = $('passwordInput')
  const button = $('unlockBtn')
  const error = $('unlockError')
  input.focus()
  $('unlockForm').onsubmit = async (event) => {
    event.preventDefault()
    if (!input.value) return
    button.disabled = true
    error.hidden = true
    setStatus('Checking the password…')
    const meter = speedMeter()
    const showDecryption = ({ done, total }) => {
      $('progress').value = total ? done / total : 0
      $('stats').textContent = progressText({ done, total, speed: meter(done) })
      setStatus('Decrypting…')
    }
    try {
      const files = await unlock(pkg, input.value, showDecryption)
      $('unlock').hidden = true
      input.value = ''
      $('progress').value = 1
      $('stats').textContent = ''
      setStatus('Unlocked. Save your files before you close this page.')
      offer(files)
    } catch (err) {
      $('stats').textContent = ''
      // The password was right, but the share is not one to open here.
      if (REFUSED_SHARES.has(err.name)) {
        $('unlock').hidden = true
        input.value = ''
        await dropStorage()
        return setStatus(err.message, true)
      }
      const wrong = err instanceof WrongPasswordError || err.name === 'WrongPasswordError'
      error.textContent = wrong ? 'Wrong password — try again.' : err.message
      error.hidden = false
      setStatus(waiting)
      input.select()
    } finally {
      button.disabled = false
    }
  }
}

async function onComplete (torrent) {
  // Stop serving the share: no new peers, nothing more uploaded.
  const doneAt = Date.now()
  torrent.pause()
  for (const wire of torrent.wires) wire.choke()
  torrent.on('wire', (wire) => wire.choke())
  const layout = torrent.files.map((f) => ({ name: f.path, size: f.length, offset: f.offset }))
  // Memory-held files must be read before the engine lets them go.
  const inMemory = folder ? null : await Promise.all(torrent.files.map((f) => f.blob()))
  await new Promise((resolve) => setTimeout(resolve, Math.max(0, GOODBYE_MS - (Date.now() - doneAt))))
  iceRefresh?.stop()
  iceRefresh = null
  await new Promise((resolve) => client ? client.destroy(resolve) : resolve())
  client = null

  // Saved files are always plain bytes: a sender's media type must never make
  // the browser render or rename a file.
  let files
  if (folder) {
    await callWorker('closeAll')
    const data = await folder.file(SHARE_FILE)
    files = layout.map((f) => ({ name: f.name, size: f.size, blob: data.slice(f.offset, f.offset + f.size, OCTET_STREAM) }))
  } else {
    files = layout.map((f, i) => ({ name: f.name, size: f.size, blob: new Blob([inMemory[i]], { type: OCTET_STREAM }) }))
  }
  $('progress').value = 1
  $('stats').textContent = ''
  const head = files.length === 1 ? new Uint8Array(await files[0].blob.slice(0, 64).arrayBuffer()) : null
  if (head && files[0].size >= 48 && isPasswordPackage(head)) {
    askForPassword(files[0].blob)
  } else {
    setStatus('Download complete. Save your files before you close this page.')
    offer(files)
  }
}

function fail (text) {
  endClient()
  $('transfer').hidden = true
  $('filesSection').hidden = true
  $('fileList').replaceChildren()
  setStatus(text, true)
  dropStorage()
}

// Whether a connected peer holds a piece this page still lacks. Other
// receivers of the same share may stay connected once the sender has gone,
// each waiting for pieces none of them has.
function someoneCanHelp (torrent) {
  const count = torrent.pieces.length
  return torrent.wires.some((wire) => {
    for (let i = 0; i < count; i++) if (!torrent.bitfield.get(i) && wire.peerPieces.get(i)) return true
    return false
  })
}

function watch (torrent, network) {
  const meter = speedMeter()
  const sender = senderWatch(() => torrent.discovery?.tracker?.update())
  // The tracker client exists once the engine has read the link.
  let heard = null
  const hearTracker = () => {
    const tracker = torrent.discovery?.tracker
    if (!tracker || tracker === heard) return
    heard = tracker
    tracker.on('update', (data) => sender.answered(data?.complete))
  }
  const timer = setInterval(() => {
    if (torrent.done || torrent.destroyed) return clearInterval(timer)
    hearTracker()
    const peers = torrent.numPeers
    if (sender.tick(torrent.downloaded > 0 && !someoneCanHelp(torrent))) {
      clearInterval(timer)
      return fail(SENDER_GONE)
    }
    $('progress').value = torrent.progress || 0
    const done = torrent.downloaded
    $('stats').textContent = progressText({ done, total: torrent.length || 0, speed: meter(done), peers })
    if (peers === 0) setStatus(network.text({ connected: false, started: torrent.downloaded > 0 }) ?? 'Waiting for the sender… Keep this page open.')
    else if (torrent.ready) setStatus('Downloading…')
    else setStatus('Connected — getting the file list…')
  }, STATS_MS)
  return timer
}

// Called once the file list is known, before any piece is asked for.
async function admit (torrent, timer) {
  if (torrent.files.length > MAX_LISTED_FILES) {
    clearInterval(timer)
    return fail(new TooManyFilesError(MAX_LISTED_FILES).message)
  }
  shareTitle = torrent.name
  const locked = torrent.files.length === 1 && torrent.files[0].name === PACKAGE_NAME
  // A package is opened into a second file beside it.
  const needed = torrent.length * (locked ? 2 : 1)
  const problem = folder ? await spaceProblem(needed) : memoryProblem(needed)
  if (problem) {
    clearInterval(timer)
    return fail(problem)
  }
  setTitle(torrent.name)
  if (!locked && !torrent.done) listFiles(torrent.files.map((f) => ({ name: f.path, size: f.length })), false)
  torrent.select(0, torrent.pieces.length - 1, false)
}

async function start () {
  const magnet = magnetFromHash(window.location.hash)
  const announced = magnet && nameFromMagnet(magnet)
  if (announced) setTitle(announced)
  const privateFiles = await hasPrivateFiles()
  if (privateFiles) await sweepLeftovers().catch(() => {})
  if (!magnet) {
    setStatus('This link is incomplete — ask the sender to send it again.', true)
    return
  }
  if (!webRtcWorks()) {
    setStatus(WEBRTC_OFF_TEXT, true)
    return
  }
  const networkRead = loadNetwork()
  $('transfer').hidden = false

  if (privateFiles) {
    folder = await openPageFolder()
    if (!await callWorker('probe', { folder: folder.name })) {
      await dropStorage()
      folder = null
    }
  }
  const network = await networkRead
  // The engine hands this object to each peer connection it makes.
  const rtcConfig = { iceServers: network.iceServers }
  if (network.iceServersUrl) {
    iceRefresh = keepIceServersFresh({ url: network.iceServersUrl, configured: network.iceServers, rtcConfig })
    await iceRefresh.ready
  }
  client = new WebTorrent({ tracker: { rtcConfig } })
  client.on('error', showError)
  const storeOpts = folder ? { store: privateStore(folder.name), storeCacheSlots: 0 } : MEMORY_STORE_OPTS
  // Nothing is asked for until the share is known to fit.
  // Until the file list is known the engine announces no amount left, which
  // the tracker reads as nothing left: it would count this page among those
  // holding the whole share, and that count tells whether the sender is gone.
  const leftUnknown = () => (torrent.length ? {} : { left: 1 })
  const link = withoutServerSources(magnet)
  const torrent = client.add(link, { ...storeOpts, announce: addedTrackers(link, network.trackers), deselect: true, getAnnounceOpts: leftUnknown })
  retryTrackersQuickly(torrent)
  keepSeedStatusTrue(torrent)
  announceIdentity(torrent)
  const networkWatch = watchNetwork(torrent, { relayConfigured: () => namesRelay(rtcConfig.iceServers) })
  const timer = watch(torrent, networkWatch)
  torrent.on('metadata', () => { admit(torrent, timer).catch(showError) })
  torrent.on('done', () => {
    clearInterval(timer)
    onComplete(torrent).catch(showError)
  })
}

// Leave nothing behind; a later visit sweeps what a closing page cannot.
window.addEventListener('pagehide', () => {
  revokeSaves()
  offered = []
  endClient()
  dropStorage()
})
window.addEventListener('hashchange', () => window.location.reload())

start().catch(showError)
