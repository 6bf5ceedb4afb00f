// The engine's peer library lets at most 64 KiB wait in a data channel's send
// buffer: past that it holds the next block until the buffer has drained to
// 64 KiB again. On a fast link the channel then idles between the drain and
// the next blocks, well short of what it carries with more queued. This lets
// up to HIGH_WATER wait and resumes at LOW_WATER, as other WebRTC stacks do.
// Messages and blocks are unchanged: any BitTorrent peer sees the same wire.
export const HIGH_WATER = 1024 * 1024
export const LOW_WATER = 256 * 1024
const FULLER = Symbol('fuller channel buffer')

// The library's class, as every connection of the page shares it.
export function fillChannels (proto) {
  if (proto[FULLER] || typeof proto._write !== 'function' || typeof proto._onChannelBufferedAmountLow !== 'function') return false
  const write = proto._write
  proto._write = function (chunk, cb) {
    const channel = this._channel
    if (channel && channel.bufferedAmountLowThreshold !== LOW_WATER) channel.bufferedAmountLowThreshold = LOW_WATER
    write.call(this, chunk, cb)
    // Held for the buffer to drain below 64 KiB: go on while it is below ours.
    if (this._cb === cb && this._connected && channel && channel.bufferedAmount <= HIGH_WATER) {
      this._cb = null
      cb(null)
    }
  }
  proto[FULLER] = true
  return true
}

// Call right after adding the torrent: each WebRTC peer's connection is the
// library's, whichever way it came (tracker offer or answer).
export function keepChannelsFull (torrent) {
  torrent.on('wire', () => {
    for (const peer of torrent._peers?.values() ?? []) {
      if (peer.conn && typeof peer.conn._write === 'function') fillChannels(Object.getPrototypeOf(peer.conn))
    }
  })
}
