// Element records and view helpers shared by both pages.

const byId = (id) => document.getElementById(id)

export function shareViewElements () {
  return {
    fileNameEl: byId('fileName'),
    statusEl: byId('status'),
    reachEl: byId('reachability'),
    progressEl: byId('progress'),
    qrEl: byId('qr'),
    linkEl: byId('link'),
    copyBtn: byId('copyBtn'),
    stopBtn: byId('stopBtn'),
    expiryEl: byId('expiryEl'),
    downloadsEl: byId('downloadsEl')
  }
}

// The receivers list under the share view (share windows only).
export function receiversElements () {
  return { viewEl: byId('receiversView'), summaryEl: byId('receiversSummary'), listEl: byId('receiversList') }
}

export function shareOptionsForm () {
  return {
    passwordInput: byId('password'),
    expirySelect: byId('expiry'),
    maxDownloadsInput: byId('maxDownloads'),
    startBtn: byId('startBtn')
  }
}

// Shows exactly one of the given blocks.
export function showOnly (shown, ...hidden) {
  for (const el of hidden) if (el) el.hidden = true
  shown.hidden = false
}

// Puts the share view back to how the page loads it, so a new share never
// shows the previous share's link or QR code while it is being prepared. The
// status line is the controller's: it writes it first thing.
export function resetShareView (els) {
  els.fileNameEl.textContent = 'Preparing share…'
  if (els.reachEl) {
    els.reachEl.textContent = ''
    els.reachEl.hidden = true
  }
  if (els.expiryEl) els.expiryEl.textContent = ''
  if (els.downloadsEl) els.downloadsEl.textContent = ''
  if (els.progressEl) els.progressEl.hidden = true
  els.qrEl.removeAttribute('src')
  els.linkEl.value = ''
  els.copyBtn.textContent = 'Copy'
  els.copyBtn.onclick = null
  els.stopBtn.onclick = null
}
