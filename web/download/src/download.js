// The public download page: opens a Pellvane share link, downloads the share
// peer-to-peer into the browser's private file system (memory where there is
// none), opens password packages as a stream and saves files as streams.
// What has arrived is kept under the share's info-hash until it is saved or
// discarded, so opening the link again resumes where it stopped, and a
// sender who goes away finds the page waiting when they are back.
import '@pellvane/shared/polyfills.js'
import WebTorrent from 'webtorrent/dist/webtorrent.min.js'
import { MEMORY_STORE_OPTS } from '@pellvane/shared/memory-store.js'
import { OCTET_STREAM, PACKAGE_NAME, TooManyFilesError, WrongPasswordError, isPasswordPackage, openPasswordPackage } from '@pellvane/shared/package.js'
import { baseName } from '@pellvane/shared/path-label.js'
import { keepSeedStatusTrue } from '@pellvane/shared/seed-status.js'
import { keepChannelsFull } from '@pellvane/shared/channel-buffer.js'
import { retryTrackersQuickly } from '@pellvane/shared/tracker-retry.js'
import { blobCrc32 } from './crc32.js'
import { NOT_SHARING_TEXT, WEBRTC_OFF_TEXT } from './diagnosis.js'
import { announceIdentity } from './peer-identity.js'
import { safeEntryName, uniqueEntryNames } from './entry-names.js'
import { keepIceServersFresh } from './ice-refresh.js'
import { keepAwake } from './keep-awake.js'
import { PERSIST_BYTES, memoryProblem, spaceProblem } from './limits.js'
import { senderWatch, stallWatch } from './sender-gone.js'
import { addedTrackers, linkTrackers, loadNetwork, namesRelay, withoutServerSources } from './network-config.js'
import { watchNetwork, webRtcWorks } from './network-watch.js'
import { INFO_FILE, PAYLOAD_FILE, hasPrivateFiles, openKeptFolder, openPageFolder, sweepLeftovers } from './private-files.js'
import { SHARE_FILE, privateStore } from './private-store.js'
import { progressText, speedMeter } from './progress.js'
import { canPickFolder, revokeSaves, saveAs, saveToFolder } from './save.js'
import { keptInfo, pieceRange, torrentFileOf } from './torrent-parts.js'
import { callWorker, stopWorker } from './worker-client.js'
import { zipBlob } from './zip.js'
import { MAX_LISTED_FILES, formatBytes, infoHashOf, magnetFromHash, nameFromMagnet, plainText } from './util.js'

const $ = (id) => document.getElementById(id)
const STATS_MS = 500
// Time for the last "have" messages to reach the sender before the
// connections close, so the sender's download counter sees this download.
const GOODBYE_MS = 1500
const LOCKED_TITLE = 'Password-protected share'
const REFUSED_SHARES = new Set(['TooManyFilesError', 'ManifestTooLargeError'])

let client = null
let iceRefresh = null // keeps fetched TURN credentials fresh while the page downloads
let folder = null // the page's private folder, or null when the share is in memory
let shareTitle = 'files'
let offered = [] // [{ name, size, blob }] once the share is complete (and unlocked)
let savedFiles = new Set() // indexes into offered, saved one way or another
let pickedSaves = new Set() // of those, written by the page itself
let allSaved = false
let discarded = false
let note = {} // what a kept folder notes of the share: { at, saved, chosen }
let chosen = null // per file of the torrent: whether the receiver wants it
let admitted = false // the chosen pieces are asked for
let completed = false
let resumed = null // the percentage found kept on opening, when there was some
let activeTorrent = null
const awake = keepAwake()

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
  $('kept').hidden = true
  await folder?.removeAll()
}

function saveNote (change) {
  if (!folder?.kept) return
  note = { ...note, ...change }
  folder.writeNote(note).catch(() => {})
}

// A file saved alone is named by the last part of its safe name.
const savedName = (name) => baseName(safeEntryName(name))

// Once every file is saved the page keeps no copy: at once when it wrote
// them itself; when the browser downloads them, once the page goes (the
// downloads read from the kept copy until they end).
async function noteSaved (result, keys) {
  if (result === 'cancelled' || !folder) return
  for (const key of keys) {
    savedFiles.add(key)
    if (result === 'picked') pickedSaves.add(key)
  }
  if (savedFiles.size < offered.length) return
  $('kept').hidden = true
  if (pickedSaves.size < offered.length) {
    if (!allSaved) saveNote({ saved: true })
    allSaved = true
    return
  }
  allSaved = true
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

// Each file at its path in a folder the user picks, under the names the zip
// would give them.
async function saveFolder () {
  const button = $('saveFolderBtn')
  button.disabled = true
  const names = uniqueEntryNames(offered.map((f) => f.name))
  try {
    const result = await saveToFolder(offered.map((f, i) => ({ name: names[i], blob: f.blob })), (i) => {
      setStatus(`Saving… ${i + 1} of ${offered.length} files`)
    })
    if (result === 'picked') setStatus('Download complete. Save your files before you close this page.')
    await noteSaved(result, offered.map((_, i) => i))
  } catch (err) {
    showError(err)
  } finally {
    if (offered.length) button.disabled = false
  }
}

// Lists the files under the names they are saved as; while they are still
// coming their buttons stay disabled and, when there are several, a check box
// each says whether to fetch it.
function listFiles (entries, ready, onPick = null) {
  $('fileList').replaceChildren(...entries.map((entry, index) => {
    const li = document.createElement('li')
    if (onPick) {
      const box = document.createElement('input')
      box.type = 'checkbox'
      box.checked = chosen[index]
      box.setAttribute('aria-label', `Download ${safeEntryName(entry.name)}`)
      box.onchange = () => onPick(index, box)
      li.append(box)
    }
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
  const toFolder = $('saveFolderBtn')
  toFolder.hidden = !(ready && entries.length > 1 && canPickFolder())
  toFolder.onclick = toFolder.hidden ? null : saveFolder
  $('filesSection').hidden = false
}

function offer (files) {
  offered = files
  savedFiles = new Set()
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
  // A kept package opens again on the next visit; elsewhere it has served.
  if (!folder.kept) await folder.remove(SHARE_FILE)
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
  awake.stop()
  torrent.pause()
  for (const wire of torrent.wires) wire.choke()
  torrent.on('wire', (wire) => wire.choke())
  const picked = torrent.files.filter((_, i) => chosen[i])
  const layout = picked.map((f) => ({ name: f.path, size: f.length, offset: f.offset }))
  // Memory-held files must be read before the engine lets them go.
  const inMemory = folder ? null : await Promise.all(picked.map((f) => f.blob()))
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
  if (discarded) return
  const head = files.length === 1 ? new Uint8Array(await files[0].blob.slice(0, 64).arrayBuffer()) : null
  if (head && files[0].size >= 48 && isPasswordPackage(head)) {
    askForPassword(files[0].blob)
  } else {
    setStatus('Download complete. Save your files before you close this page.')
    offer(files)
  }
}

// keep: what is kept of the share stays for a later visit.
function fail (text, { keep = false } = {}) {
  completed = true
  awake.stop()
  endClient()
  $('transfer').hidden = true
  $('filesSection').hidden = true
  $('fileList').replaceChildren()
  setStatus(text, true)
  if (keep) stopWorker()
  else dropStorage()
}

async function discard () {
  discarded = completed = true
  awake.stop()
  endClient()
  offered = []
  $('transfer').hidden = true
  $('unlock').hidden = true
  $('filesSection').hidden = true
  $('fileList').replaceChildren()
  await dropStorage()
  setStatus('Discarded. Nothing of this share is left in this browser.')
}

// The pieces of the chosen files, by index; worked out again when the choice changes.
let wantedCache = null
function wantedPieces (torrent) {
  if (wantedCache) return wantedCache
  const wanted = new Uint8Array(torrent.pieces.length)
  torrent.files.forEach((file, i) => {
    if (!chosen[i]) return
    const [first, last] = pieceRange(torrent, file)
    wanted.fill(1, first, last + 1)
  })
  wantedCache = wanted
  return wanted
}

const pieceSize = (torrent, i) => (i === torrent.pieces.length - 1 ? torrent.lastPieceLength : torrent.pieceLength)

// Verified bytes of the pieces marked in `wanted` (all when null), and their total.
function verified (torrent, wanted = null) {
  let done = 0
  let total = 0
  for (let i = 0; i < torrent.pieces.length; i++) {
    if (wanted && !wanted[i]) continue
    const size = pieceSize(torrent, i)
    total += size
    if (torrent.bitfield.get(i)) done += size
  }
  return { done, total }
}

// Whether a connected peer holds a piece this page still wants. Other
// receivers of the same share may stay connected once the sender has gone,
// each waiting for pieces none of them has.
function someoneCanHelp (torrent, wanted) {
  const count = torrent.pieces.length
  return torrent.wires.some((wire) => {
    for (let i = 0; i < count; i++) if (wanted[i] && !torrent.bitfield.get(i) && wire.peerPieces.get(i)) return true
    return false
  })
}

// Whether a connected peer can give the file list. Receivers that do not
// have it either may be all that is left once the sender has gone.
const someoneHasTheList = (torrent) => torrent.wires.some((wire) => wire.peerExtendedHandshake?.metadata_size > 0)

// Asks for the chosen files' pieces only; a piece shared with a file left
// out comes along (it holds part of a chosen one). Blocks already asked for
// of a piece no longer wanted are taken back, so they are not sent.
function applySelection (torrent) {
  if (!torrent.pieces.length) return
  torrent.deselect(0, torrent.pieces.length - 1)
  torrent.files.forEach((file, i) => {
    if (!chosen[i]) return
    const [first, last] = pieceRange(torrent, file)
    if (first <= last) torrent.select(first, last, false)
  })
  const wanted = wantedPieces(torrent)
  for (const wire of torrent.wires) {
    for (const request of wire.requests.filter((r) => !wanted[r.piece])) wire.cancel(request.piece, request.offset, request.length)
  }
}

function checkComplete (torrent) {
  if (!admitted || completed || torrent.destroyed) return
  const { done, total } = verified(torrent, wantedPieces(torrent))
  if (done < total) return
  completed = true
  onComplete(torrent).catch(showError)
}

async function pick (index, box) {
  const torrent = activeTorrent
  chosen[index] = box.checked
  wantedCache = null
  // Nothing chosen would count as complete: one file at least stays.
  if (!chosen.some(Boolean)) {
    chosen[index] = box.checked = true
    wantedCache = null
    return
  }
  if (admitted && box.checked && folder) {
    const wanted = verified(torrent, wantedPieces(torrent))
    const problem = await spaceProblem(wanted.total - wanted.done + (isLocked(torrent) ? torrent.length : 0))
    if (problem) {
      chosen[index] = box.checked = false
      wantedCache = null
      return setStatus(problem, true)
    }
  }
  saveNote({ chosen })
  if (!admitted) return
  applySelection(torrent)
  checkComplete(torrent)
}

const isLocked = (torrent) => torrent.files.length === 1 && torrent.files[0].name === PACKAGE_NAME

function watch (torrent, network, keptBefore) {
  let meter = speedMeter()
  let metered = false
  const sender = senderWatch(() => torrent.discovery?.tracker?.update())
  const stall = stallWatch()
  // The tracker client exists once the engine has read the link.
  let heard = null
  const hearTracker = () => {
    const tracker = torrent.discovery?.tracker
    if (!tracker || tracker === heard) return
    heard = tracker
    tracker.on('update', (data) => sender.answered(data?.complete))
  }
  const timer = setInterval(() => {
    if (completed || torrent.destroyed) return clearInterval(timer)
    hearTracker()
    const peers = torrent.numPeers
    const wanted = admitted ? wantedPieces(torrent) : null
    const { done, total } = admitted ? verified(torrent, wanted) : { done: 0, total: torrent.length || 0 }
    const started = done > 0 || torrent.downloaded > 0
    // A sender gone mid-download may come back with the same share: the page
    // says so and waits, keeping what it has.
    // From the first tick once admitted: the check of what was kept is no stall.
    const stalled = admitted && stall.arrived(torrent.downloaded)
    const stuck = admitted
      ? started && (stalled || !someoneCanHelp(torrent, wanted))
      : peers > 0 && !torrent.files?.length && !someoneHasTheList(torrent)
    const away = sender.tick(stuck)
    if (admitted && !metered) {
      // What was kept arrived before this visit: no part of the speed.
      metered = true
      meter = speedMeter()
    }
    $('progress').value = total ? done / total : 0
    $('stats').textContent = progressText({ done, total, speed: meter(done), peers })
    if (away) setStatus(NOT_SHARING_TEXT)
    else if (peers === 0) setStatus(network.text({ connected: false, started }) ?? 'Waiting for the sender… Keep this page open.')
    else if (admitted) setStatus(resumed === null ? 'Downloading…' : `Resuming — ${resumed} % already here`)
    else if (torrent.files?.length) setStatus(keptBefore ? 'Checking what this browser kept…' : 'Downloading…')
    else setStatus('Connected — getting the file list…')
  }, STATS_MS)
  return timer
}

// Called once the file list is known, before what is kept is checked.
function listShare (torrent, timer, keptBefore) {
  if (torrent.files.length > MAX_LISTED_FILES) {
    clearInterval(timer)
    return fail(new TooManyFilesError(MAX_LISTED_FILES).message)
  }
  shareTitle = torrent.name
  setTitle(torrent.name)
  const count = torrent.files.length
  const earlier = note.chosen
  chosen = Array.isArray(earlier) && earlier.length === count && earlier.some(Boolean) ? earlier.map(Boolean) : new Array(count).fill(true)
  wantedCache = null
  if (folder?.kept && !keptBefore) folder.write(INFO_FILE, torrent.infoBuffer).catch(() => {})
  if (!isLocked(torrent)) listFiles(torrent.files.map((f) => ({ name: f.path, size: f.length })), false, count > 1 ? pick : null)
}

// Called once every kept piece is checked against its hash, before any piece
// is asked for: the rest must fit.
async function admit (torrent, timer) {
  if (completed) return
  const locked = isLocked(torrent)
  const kept = verified(torrent).done
  const wanted = verified(torrent, wantedPieces(torrent))
  // A package is opened into a second file beside it.
  const problem = folder
    ? await spaceProblem(wanted.total - wanted.done + (locked ? torrent.length : 0))
    : memoryProblem(torrent.length * (locked ? 2 : 1))
  if (completed) return
  if (problem) {
    clearInterval(timer)
    return fail(problem, { keep: folder?.kept && kept > 0 })
  }
  if (folder && torrent.length >= PERSIST_BYTES) navigator.storage.persist?.().catch(() => {})
  if (wanted.done > 0) resumed = Math.floor((100 * wanted.done) / wanted.total)
  admitted = true
  applySelection(torrent)
  if (folder?.kept) $('kept').hidden = false
  awake.start()
  checkComplete(torrent)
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
  $('discardBtn').onclick = discard

  // The info dictionary kept from an earlier visit: the files and their
  // hashes are known without the sender.
  let keptBefore = null
  if (privateFiles) {
    const infoHash = infoHashOf(magnet)
    folder = await openKeptFolder(infoHash) ?? await openPageFolder()
    if (!await callWorker('probe', { folder: folder.name })) {
      await dropStorage()
      folder = null
    } else if (folder.kept) {
      await folder.remove('probe')
      note = { ...await folder.readNote(), at: Date.now(), saved: false }
      await folder.writeNote(note)
      keptBefore = await keptInfo(await folder.read(INFO_FILE), infoHash)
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
  const added = addedTrackers(link, network.trackers)
  const torrent = keptBefore
    ? client.add(torrentFileOf(keptBefore), { ...storeOpts, announce: [...linkTrackers(link), ...added], deselect: true, getAnnounceOpts: leftUnknown })
    : client.add(link, { ...storeOpts, announce: added, deselect: true, getAnnounceOpts: leftUnknown })
  activeTorrent = torrent
  retryTrackersQuickly(torrent)
  keepSeedStatusTrue(torrent)
  keepChannelsFull(torrent)
  announceIdentity(torrent)
  const networkWatch = watchNetwork(torrent, { relayConfigured: () => namesRelay(rtcConfig.iceServers) })
  const timer = watch(torrent, networkWatch, keptBefore)
  torrent.on('metadata', () => listShare(torrent, timer, keptBefore))
  // Every kept piece has been checked against its hash by then.
  torrent.on('ready', () => { admit(torrent, timer).catch(showError) })
  torrent.on('verified', () => checkComplete(torrent))
}

// What is kept stays for the next visit, but nothing decrypted; a page that
// is not keeping the share leaves nothing. A later visit sweeps what a
// closing page cannot.
window.addEventListener('pagehide', () => {
  revokeSaves()
  offered = []
  endClient()
  if (folder?.kept && !allSaved && !discarded) {
    stopWorker()
    folder.remove(PAYLOAD_FILE)
  } else {
    dropStorage()
  }
})
window.addEventListener('hashchange', () => window.location.reload())

start().catch(showError)
