// A share's expiry: the time left in its line, then onExpired.
import { formatRemaining } from './format.js'
import { tickUntil } from './ticker.js'

// el may be missing; the countdown runs all the same. Returns the function
// that ends it.
export function startExpiryCountdown (el, durationMs, onExpired) {
  // Ticks that keep their pace also in a hidden window (see ticker.js).
  if (el) el.textContent = `Expires in ${formatRemaining(durationMs)}`
  return tickUntil(Date.now() + durationMs, (remaining) => {
    if (remaining > 0) {
      if (el) el.textContent = `Expires in ${formatRemaining(remaining)}`
      return
    }
    if (el) el.textContent = 'Expired'
    onExpired()
  })
}
