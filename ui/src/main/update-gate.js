// The mandatory-update gate. The main page awaits it before wiring anything:
// it completes at once when no update is required (or the check failed) and
// never completes while one is, so nothing else on the page starts.
import { invoke as shellInvoke } from '../shared/shell.js'

const FAILURE_HINT = '. Check your connection and try again.'

// Nearest whole percent, halves up, in integers so that 29 of 200 gives 15
// (0.145 × 100 is 14.4999… in floating point).
export function percentOf (received, total) {
  return Math.floor((received * 200 + total) / (total * 2))
}

export function progressText (received, total) {
  return total !== 0 ? `Downloading… ${percentOf(received, total)}%` : 'Downloading…'
}

export function availableText (version) {
  return `Version ${version} is available. You need to update before you can keep using Pellvane.`
}

// The shell rejects with plain text; anything else with a message shows that.
export function errorText (err) {
  return err?.message ?? err
}

export function failureText (err) {
  return `Update failed: ${errorText(err)}${FAILURE_HINT}`
}

export async function runUpdateGate ({ invoke = shellInvoke, doc = document } = {}) {
  let update
  try {
    update = await invoke('update_check', {})
  } catch {
    return
  }
  if (!update) return

  const gate = doc.getElementById('updateGate')
  const message = doc.getElementById('updateGateMessage')
  const button = doc.getElementById('updateGateBtn')
  gate.hidden = false
  message.textContent = availableText(update.version)

  button.onclick = async () => {
    if (button.disabled) return
    button.disabled = true
    button.textContent = 'Downloading…'
    let received = 0
    let total = 0
    const onMessage = (msg) => {
      const event = msg?.event
      const data = msg?.data
      if (event === 'Started') {
        total = data?.contentLength ?? 0
      } else if (event === 'Progress') {
        received += data?.chunkLength ?? 0
        message.textContent = progressText(received, total)
      } else if (event === 'Finished') {
        message.textContent = 'Installing…'
      }
    }
    try {
      await invoke('update_download_and_install', { rid: update.rid }, onMessage)
      await invoke('app_restart', {})
    } catch (err) {
      message.textContent = failureText(err)
      button.disabled = false
      button.textContent = 'Retry'
    }
  }

  return new Promise(() => {})
}
