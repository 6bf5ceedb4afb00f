// Share page: one share of the path given in the address, in its own window.
import { errorText, fillExpirySelect, listShare, readShareOptions, showError, startShare } from '../shared/index.js'
import { announceOnNetworkReturn } from '../shared/announce-now.js'
import { closeWindow } from '../shared/shell.js'
import { guardDrops } from '../shared/drop-guard.js'
import { pathLabel } from '../shared/path-label.js'
import { startReceivers } from '../shared/share-receivers.js'
import { receiversElements, shareOptionsForm, shareViewElements, showOnly } from '../shared/view.js'

async function start () {
  const optionsView = document.getElementById('optionsView')
  const shareView = document.getElementById('shareView')
  const elements = shareViewElements()
  const form = shareOptionsForm()
  fillExpirySelect(form.expirySelect)

  const path = new URLSearchParams(window.location.search).get('path')
  if (!path) {
    showOnly(shareView, optionsView)
    showError('No file path provided.', elements.statusEl)
    return
  }

  const close = () => { closeWindow().catch(() => {}) }
  document.getElementById('optFileName').textContent = pathLabel(path)
  // A share that cannot be made is told before its options are asked for.
  let entries
  try {
    entries = await listShare([path])
  } catch (err) {
    showOnly(shareView, optionsView)
    elements.fileNameEl.textContent = pathLabel(path)
    showError(errorText(err), elements.statusEl)
    elements.stopBtn.onclick = close
    return
  }

  showOnly(optionsView, shareView)
  const options = await readShareOptions(form)
  showOnly(shareView, optionsView)
  let endReceivers = null
  // The share's last notice reaches the shell before its window closes.
  const onStop = async (reason) => {
    await endReceivers?.(reason)
    close()
  }
  let torrent
  try {
    torrent = await startShare(entries, elements, { ...options, onStop })
  } catch {
    // The status line already shows what went wrong.
    return
  }
  endReceivers = startReceivers(torrent, receiversElements(), elements.fileNameEl.textContent)
  // After sleep or on a new network, the trackers hear of the share at once.
  announceOnNetworkReturn(torrent)
}

// Nothing dropped on the window may navigate it away from its share.
guardDrops()

start()
