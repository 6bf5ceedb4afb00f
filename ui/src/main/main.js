// Main page: drop zone, options view and share view.
import { errorText, fillExpirySelect, listShare, readShareOptions, showError, startShare } from '../shared/index.js'
import { listen, pickFiles, pickFolder } from '../shared/shell.js'
import { guardDrops } from '../shared/drop-guard.js'
import { readNetworkSettings } from '../shared/network-settings.js'
import { pathLabel } from '../shared/path-label.js'
import { resetShareView, shareOptionsForm, shareViewElements, showOnly } from '../shared/view.js'
import { runUpdateGate } from './update-gate.js'
import { announceOnNetworkReturn } from '../shared/announce-now.js'

const dropzone = document.getElementById('dropzone')
const optionsView = document.getElementById('optionsView')
const shareView = document.getElementById('shareView')

const showDropzone = () => showOnly(dropzone, optionsView, shareView)
const showOptionsView = () => showOnly(optionsView, dropzone, shareView)
const showShareView = () => showOnly(shareView, dropzone, optionsView)

// The share that owns the share view, if any. A new choice of paths ends it,
// so an older share never keeps running unseen or takes the view back later.
let current = null

function endCurrentShare () {
  const share = current
  current = null
  share?.abort()
}

async function beginShare (paths, elements, form) {
  endCurrentShare()
  const share = new AbortController()
  current = share
  const label = paths.length === 1 ? pathLabel(paths[0]) : `${paths.length} files`
  // A share that cannot be made is told before its options are asked for.
  let entries
  try {
    entries = await listShare(paths)
  } catch (err) {
    if (current !== share) return
    current = null
    resetShareView(elements)
    elements.fileNameEl.textContent = label
    showError(errorText(err), elements.statusEl)
    elements.stopBtn.onclick = showDropzone
    showShareView()
    return
  }
  if (current !== share) return

  showOptionsView()
  document.getElementById('optFileName').textContent = label
  form.passwordInput.value = ''
  form.maxDownloadsInput.value = ''
  const options = await readShareOptions(form)
  if (current !== share) return

  resetShareView(elements)
  // Until the share is live the stop button cancels it and goes back; the
  // controller replaces this handler when the share goes live.
  elements.stopBtn.onclick = () => {
    if (current !== share) return
    endCurrentShare()
    showDropzone()
  }
  showShareView()
  const onStop = () => {
    if (current !== share) return
    current = null
    showDropzone()
  }
  try {
    const torrent = await startShare(entries, elements, { ...options, onStop, signal: share.signal })
    // After sleep or on a new network, the trackers hear of the share at once.
    announceOnNetworkReturn(torrent)
  } catch {
    // The status line already shows what went wrong.
  }
}

// A network.json that could not be used, in one line; the program goes on
// with its defaults for what was bad.
async function showSettingsProblem () {
  const { problem } = await readNetworkSettings()
  const line = document.getElementById('settingsProblem')
  if (!problem || !line) return
  line.textContent = problem
  line.hidden = false
}

async function start () {
  showSettingsProblem()
  await runUpdateGate()

  const elements = shareViewElements()
  const form = shareOptionsForm()
  fillExpirySelect(form.expirySelect)

  dropzone.onclick = async () => {
    const paths = await pickFiles().catch(() => null)
    if (Array.isArray(paths) && paths.length > 0) beginShare(paths, elements, form)
  }
  document.getElementById('pickFolderBtn').onclick = async (event) => {
    event.preventDefault()
    event.stopPropagation()
    const path = await pickFolder().catch(() => null)
    if (typeof path === 'string' && path) beginShare([path], elements, form)
  }

  const dragOver = () => dropzone.classList.add('drag-over')
  const dragEnd = () => dropzone.classList.remove('drag-over')
  listen('drag-enter', dragOver)
  listen('drag-over', dragOver)
  listen('drag-leave', dragEnd)
  listen('drag-drop', (event) => {
    dragEnd()
    const paths = event?.payload?.paths ?? event?.paths
    if (Array.isArray(paths) && paths.length > 0) beginShare(paths, elements, form)
  })
}

// Nothing dropped on the web view may navigate the page away from a running
// share; the shell reports file drops through its own events.
guardDrops()

start()
