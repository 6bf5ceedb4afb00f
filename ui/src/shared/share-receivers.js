// The receivers of a live share: the list under the share view, the count of
// those downloading for the shell (which keeps the computer awake for them),
// and the desktop notices. Nothing here can fail the share.
import { trackReceivers } from './receivers.js'
import { showReceivers } from './receivers-view.js'
import { connectionKind, peerConnectionOf } from './connection-kind.js'
import { collectFinishes, endedText } from './receiver-notices.js'
import { receiversDownloading, shareNotify } from './shell.js'

// How often, in list renderings, the connection kinds are read again: the
// selected pair can change (a relay replaced by a direct path).
const KIND_EVERY = 10

const quietly = (what) => (err) => console.warn(`${what}:`, err)

function tellDownloading (count) {
  receiversDownloading(count).catch(quietly('receivers_downloading'))
}

// all: also the rows whose kind is known.
function readKinds (torrent, model, all) {
  for (const row of model.rows) {
    if (row.left || (row.kind && !all)) continue
    const pc = peerConnectionOf(torrent, row.wire)
    if (!pc) continue
    pc.getStats().then((stats) => model.setKind(row, connectionKind(stats)), () => {})
  }
}

// torrent: live; els: { viewEl, summaryEl, listEl }; shareName: as the share
// view's title names it. Returns end(reason): reason 'expired' or 'limit'
// sends the share's last notice, which end() waits for.
export function startReceivers (torrent, els, shareName) {
  const notices = collectFinishes(shareName, (text) => { shareNotify(text).catch(quietly('share_notify')) })
  const model = trackReceivers(torrent, { onFinished: (name) => notices.add(name), onDownloading: tellDownloading })
  let ticks = 0
  const stopView = showReceivers(model, els, {
    onTick: () => {
      model.tick()
      readKinds(torrent, model, ++ticks % KIND_EVERY === 0)
    }
  })
  return async (reason) => {
    // The piece event that reached the download limit may still owe this
    // model its turn: the last finish belongs in the last notices.
    await Promise.resolve()
    model.stop()
    stopView()
    notices.flush()
    tellDownloading(0)
    const text = endedText(shareName, reason)
    if (text) await shareNotify(text).catch(quietly('share_notify'))
  }
}
