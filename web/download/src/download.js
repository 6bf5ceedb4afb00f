// The public download page: opens a Pellvane share link, downloads the share
// peer-to-peer, opens password packages and lets the user save the files.
import '@pellvane/shared/polyfills.js'
import WebTorrent from 'webtorrent/dist/webtorrent.min.js'
import { ICE_SERVERS, WEBSOCKET_TRACKERS } from '@pellvane/shared/config.js'
import { MEMORY_STORE_OPTS } from '@pellvane/shared/memory-store.js'
import { PACKAGE_NAME, TooManyFilesError, WrongPasswordError, isPasswordPackage, openPasswordPackage } from '@pellvane/shared/package.js'
import { baseName } from '@pellvane/shared/path-label.js'
import { makeZip, safeEntryName } from './zip.js'
import { MAX_LISTED_FILES, formatBytes, magnetFromHash, plainText } from './util.js'

const $ = (id) => document.getElementById(id)
const STATS_MS = 500
// Time for the last "have" messages to reach the sender before the
// connections close, so the sender's download counter sees this download.
const GOODBYE_MS = 1500
const URL_LIFETIME_MS = 60000

const objectUrls = new Set()
let client = null
let saved = [] // [{ name, bytes }] once the share is complete (and unlocked)
let shareTitle = 'files'

function setStatus (text, isError = false) {
  const status = $('status')
  status.textContent = plainText(text)
  status.classList.toggle('error', isError)
}

function saveBytes (name, blob) {
  const url = URL.createObjectURL(blob)
  objectUrls.add(url)
  const a = document.createElement('a')
  a.href = url
  a.download = name
  a.rel = 'noopener'
  document.body.append(a)
  a.click()
  a.remove()
  // The download has its own copy by then; the page keeps no extra one.
  setTimeout(() => { URL.revokeObjectURL(url); objectUrls.delete(url) }, URL_LIFETIME_MS)
}

// Saved files are always plain bytes: a sender's media type must never make
// the browser render the file inside this page's origin.
const asBlob = (bytes) => new Blob([bytes], { type: 'application/octet-stream' })
// A file saved alone is named by the last part of its safe name.
const savedName = (name) => baseName(safeEntryName(name))

// Lists the files under the names they are saved as; while they are still
// coming (bytes not known yet) their buttons stay disabled.
function listFiles (entries, ready) {
  const list = $('fileList')
  list.replaceChildren(...entries.map((entry) => {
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
    if (ready) button.onclick = () => saveBytes(savedName(entry.name), asBlob(entry.bytes))
    li.append(name, size, button)
    return li
  }))
  const saveAll = $('saveAllBtn')
  saveAll.textContent = entries.length > 1 ? 'Save all (.zip)' : 'Save'
  saveAll.disabled = !ready
  $('filesSection').hidden = false
}

function showFiles (files) {
  saved = files
  listFiles(files.map((f) => ({ ...f, size: f.bytes.length })), true)
  $('saveAllBtn').onclick = () => {
    if (saved.length === 1) return saveBytes(savedName(saved[0].name), asBlob(saved[0].bytes))
    try {
      saveBytes(`${savedName(shareTitle) || 'files'}.zip`, makeZip(saved))
    } catch (err) {
      setStatus(err.message, true)
    }
  }
}

function askForPassword (pkg) {
  $('unlock').hidden = false
  setStatus('Download complete. Enter the password to open the files.')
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
    try {
      const files = await openPasswordPackage(pkg, input.value, { maxFiles: MAX_LISTED_FILES })
      $('unlock').hidden = true
      input.value = ''
      setStatus('Unlocked. Save your files before you close this page.')
      showFiles(files.map(({ name, bytes }) => ({ name, bytes })))
    } catch (err) {
      if (err instanceof TooManyFilesError) {
        $('unlock').hidden = true
        input.value = ''
        setStatus(err.message, true)
        return
      }
      error.textContent = err instanceof WrongPasswordError ? 'Wrong password — try again.' : err.message
      error.hidden = false
      setStatus('Download complete. Enter the password to open the files.')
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

  const files = []
  for (const file of torrent.files) {
    files.push({ name: file.path, bytes: new Uint8Array(await file.arrayBuffer()) })
  }
  setTimeout(() => {
    client?.destroy()
    client = null
  }, Math.max(0, GOODBYE_MS - (Date.now() - doneAt)))

  $('progress').value = 1
  if (files.length === 1 && isPasswordPackage(files[0].bytes)) {
    askForPassword(files[0].bytes)
  } else {
    setStatus('Download complete. Save your files before you close this page.')
    showFiles(files)
  }
}

function showProgress (torrent) {
  if (torrent.done || torrent.destroyed) return
  $('progress').value = torrent.progress || 0
  const peers = torrent.numPeers
  const parts = []
  if (torrent.length) parts.push(`${formatBytes(torrent.downloaded)} of ${formatBytes(torrent.length)}`)
  parts.push(`${formatBytes(torrent.downloadSpeed)}/s`)
  parts.push(peers === 1 ? '1 peer' : `${peers} peers`)
  $('stats').textContent = parts.join(' • ')
  if (peers === 0) setStatus('Waiting for the sender… Keep this page open.')
  else if (torrent.ready) setStatus('Downloading…')
  else setStatus('Connected — getting the file list…')
}

function start () {
  const magnet = magnetFromHash(window.location.hash)
  if (!magnet) {
    setStatus('This link is incomplete — ask the sender to send it again.', true)
    return
  }
  client = new WebTorrent({ tracker: { rtcConfig: { iceServers: ICE_SERVERS } } })
  client.on('error', (err) => setStatus(err?.message || String(err), true))
  const torrent = client.add(magnet, { ...MEMORY_STORE_OPTS, announce: WEBSOCKET_TRACKERS })
  $('transfer').hidden = false
  const timer = setInterval(() => showProgress(torrent), STATS_MS)
  torrent.on('metadata', () => {
    if (torrent.files.length > MAX_LISTED_FILES) {
      clearInterval(timer)
      client.destroy()
      client = null
      $('transfer').hidden = true
      setStatus(new TooManyFilesError(MAX_LISTED_FILES).message, true)
      return
    }
    shareTitle = torrent.name
    const locked = torrent.files.length === 1 && torrent.files[0].name === PACKAGE_NAME
    $('shareName').textContent = locked ? 'Password-protected share' : plainText(torrent.name)
    if (!locked && !torrent.done) listFiles(torrent.files.map((f) => ({ name: f.path, size: f.length })), false)
  })
  torrent.on('done', () => {
    clearInterval(timer)
    onComplete(torrent).catch((err) => setStatus(err?.message || String(err), true))
  })
}

// Leave nothing behind: the share's bytes live only in this page's memory.
window.addEventListener('pagehide', () => {
  for (const url of objectUrls) URL.revokeObjectURL(url)
  objectUrls.clear()
  saved = []
  client?.destroy()
  client = null
})
window.addEventListener('hashchange', () => window.location.reload())

start()
