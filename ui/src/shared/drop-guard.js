// A link, text or file dropped on the web view itself must never reach the
// engine's default: that opens the dropped address in place of the page and
// ends whatever share it runs. Every drag is taken as handled by the page and
// every drop is cancelled; files reach the main page through the shell's own
// drag events instead.
export function guardDrops (target = window) {
  target.addEventListener('dragover', (event) => event.preventDefault())
  target.addEventListener('drop', (event) => event.preventDefault())
}
