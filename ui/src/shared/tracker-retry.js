// The engine's WebSocket tracker client tries a tracker that went away again
// only after 10 s plus a random part of five minutes, and twice as long each
// time after. Meanwhile no new receiver can find a live share, and a
// receiver that opened its link in that time waits as long. A share has a
// handful of peers, not a swarm that could flood a restarted tracker: it
// tries again after 5 s, doubling up to a minute, plus up to 5 s at random.
const FIRST_RETRY_MS = 5000
const LONGEST_RETRY_MS = 60000
const SPREAD_MS = 5000
const QUICK = Symbol('quick tracker retries')

function retryQuickly (tracker) {
  const proto = Object.getPrototypeOf(tracker)
  // Only the WebSocket trackers reconnect; the engine's class is shared by all of them.
  if (proto[QUICK] || typeof proto._startReconnectTimer !== 'function' || typeof proto._openSocket !== 'function') return
  proto._startReconnectTimer = function () {
    const ms = Math.min(FIRST_RETRY_MS * 2 ** this.retries, LONGEST_RETRY_MS) + Math.floor(Math.random() * SPREAD_MS)
    this.reconnecting = true
    clearTimeout(this.reconnectTimer)
    this.reconnectTimer = setTimeout(() => {
      this.retries++
      this._openSocket()
    }, ms)
  }
  proto[QUICK] = true
}

// Call right after adding the torrent. Its trackers exist once discovery has
// started; a tracker that cannot be reached warns before it schedules its
// retry, so that retry is already a quick one.
export function retryTrackersQuickly (torrent) {
  const apply = () => {
    for (const tracker of torrent.discovery?.tracker?._trackers ?? []) retryQuickly(tracker)
  }
  apply()
  for (const event of ['warning', 'ready', 'wire']) torrent.on(event, apply)
}
