// The engine marks a peer as holding the whole share when that peer's piece
// map has not arrived yet (an empty map passes its test), and never takes the
// mark back when the map comes. A peer so marked is choked at once and left
// out of every later unchoke: in a crowd, receivers that connect to each
// other (or to the sender again) mid-download choke each other for good, and
// one can end up with every peer able to send its last piece refusing to.
// This keeps the mark true to the peer's pieces after each change of them.
const PIECE_MAP_EVENTS = ['bitfield', 'have', 'have-all', 'have-none']

function holdsEverything (torrent, wire) {
  const count = torrent.pieces.length
  for (let i = 0; i < count; i++) if (!wire.peerPieces.get(i)) return false
  return count > 0
}

// Runs after the engine's own listeners for the same change.
function recheck (torrent, wire) {
  queueMicrotask(() => {
    if (wire.isSeeder && torrent.pieces.length && !holdsEverything(torrent, wire)) wire.isSeeder = false
  })
}

// Call right after adding the torrent.
export function keepSeedStatusTrue (torrent) {
  torrent.on('wire', (wire) => {
    for (const event of PIECE_MAP_EVENTS) wire.on(event, () => recheck(torrent, wire))
    // The engine takes up a new wire in a microtask queued after this event.
    queueMicrotask(() => recheck(torrent, wire))
  })
  // Wires that connected before the file list was known are taken up when
  // the torrent is ready, right after this event.
  torrent.on('ready', () => { for (const wire of torrent.wires) recheck(torrent, wire) })
}
