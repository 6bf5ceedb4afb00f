// The status line's error, for the share controller and the pages alike.

// Puts the message into the status line as text, never as markup.
export function showError (message, statusEl = document.getElementById('status')) {
  if (!statusEl) return
  const span = statusEl.ownerDocument.createElement('span')
  span.className = 'error'
  span.textContent = String(message)
  statusEl.replaceChildren(span)
}
