// After the computer wakes or the network changes, the shell sends
// `network-returned`: a share's tracker connections may be gone or dead, and
// the engine would try them again only after its back-off (seconds to
// minutes). Every tracker of the torrent opens a fresh connection at once and
// announces on it, so new receivers find the share right away.
import { listen } from './shell.js'

export const NETWORK_RETURNED = 'network-returned'

// A WebSocket tracker of the engine: a new socket now, announcing once it
// connects (as after a reconnect), with its announce timer running again.
function reconnectNow (tracker) {
  if (!tracker.destroyed) tracker.destroy()
  clearTimeout(tracker.reconnectTimer)
  tracker.reconnecting = true
  tracker._openSocket()
  tracker.setInterval?.()
}

export function announceNow (torrent) {
  const client = torrent?.discovery?.tracker
  if (!client || client.destroyed || torrent.destroyed) return
  let others = false
  for (const tracker of client._trackers ?? []) {
    if (typeof tracker._openSocket === 'function') {
      reconnectNow(tracker)
    } else {
      others = true
    }
  }
  if (others) client.update()
}

// Announces `torrent` each time the network comes back, until it is destroyed.
export function announceOnNetworkReturn (torrent) {
  const unlisten = listen(NETWORK_RETURNED, () => announceNow(torrent))
  torrent.once('close', unlisten)
  return unlisten
}
