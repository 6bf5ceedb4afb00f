// The WebTorrent engine of a share, seeding the torrent the shell built.
import WebTorrent from 'webtorrent/dist/webtorrent.min.js'
import { base64ToBytes, errorText } from './format.js'
import { ShellPieceStore } from './shell-piece-store.js'
import { retryTrackersQuickly } from './tracker-retry.js'
import { keepSeedStatusTrue } from './seed-status.js'
import { keepChannelsFull } from './channel-buffer.js'

// built: the shell's { token, torrent }. onError(text) gets the engine's and
// the store's failures; onAdded(torrent) runs as soon as the torrent exists.
// `live` resolves to the torrent once it seeds, or to null when `signal`
// aborts first.
export function startEngine (built, engineOpts, { onError, onAdded, signal }) {
  const client = new WebTorrent(engineOpts)
  client.on('error', (err) => onError(errorText(err)))

  // What seed() does with a torrent it created, minus loading the data: the
  // shell hashed the files, so every piece is had and none is verified again.
  // The store keeps the pieces it fetched itself: no engine cache on top.
  const torrentOpts = {
    store: ShellPieceStore,
    storeCacheSlots: 0,
    storeOpts: { token: built.token, onError },
    skipVerify: true
  }

  const live = new Promise((resolve) => {
    // An engine failure before the share is live is shown by the error
    // listener; the share then never goes live and this stays pending.
    const added = client.add(base64ToBytes(built.torrent), torrentOpts, resolve)
    retryTrackersQuickly(added)
    keepSeedStatusTrue(added)
    keepChannelsFull(added)
    onAdded(added)
    signal?.addEventListener('abort', () => resolve(null), { once: true })
  })
  return { client, live }
}
