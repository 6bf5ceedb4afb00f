// A once-a-second tick towards a wall-clock deadline that keeps its pace in a
// hidden or minimised window.
//
// Chromium (from 88, so also the shell's 102) wakes the chained timers of a
// page hidden for five minutes only once a minute: a setInterval from its
// fifth run on, and a setTimeout set from inside a timer of such a chain. A
// timer set from any other task is left out of that and keeps the hidden
// page's one-second pace. So each tick's timer is set from a message task,
// never from the tick before it. Each tick reads the wall clock, so a tick
// that comes late (after a suspended machine wakes) still sees the deadline.

const SECOND = 1000

// Calls onTick(remainingMs) about every second, on the whole seconds before
// the deadline (Date.now() time), until remainingMs <= 0 or the returned
// function is called. The first tick comes a second after the call.
export function tickUntil (deadline, onTick) {
  const channel = new MessageChannel()
  let timer = null
  let ended = false
  const end = () => {
    ended = true
    clearTimeout(timer)
    channel.port1.close()
  }
  const tick = () => {
    if (ended) return
    const remaining = deadline - Date.now()
    if (remaining <= 0) end()
    else channel.port2.postMessage(null)
    onTick(remaining)
  }
  channel.port1.onmessage = () => {
    if (ended) return
    const remaining = deadline - Date.now()
    timer = setTimeout(tick, Math.max(1, remaining % SECOND || SECOND))
  }
  channel.port2.postMessage(null)
  return end
}
