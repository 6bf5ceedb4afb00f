// The "Copy" button: the text to the clipboard, then "Copied!" for a moment.
const COPY_CONFIRM_MS = 1200

export function wireCopyButton (button, text) {
  let restoreTimer = null
  button.onclick = async () => {
    const clickedAt = Date.now()
    try {
      await navigator.clipboard.writeText(text)
    } catch {
      return
    }
    button.textContent = 'Copied!'
    clearTimeout(restoreTimer)
    restoreTimer = setTimeout(() => { button.textContent = 'Copy' }, Math.max(0, COPY_CONFIRM_MS - (Date.now() - clickedAt)))
  }
}
