// The share's receivers, one row per connection: who, how much of the share
// it holds, what was sent to it, and how it is connected. Rows of receivers
// that left stay until the share ends. Piece counts follow the wire's own
// events, so nothing here walks piece maps on a timer.
import { receiverName } from './receiver-name.js'

const PIECE_EVENTS = ['bitfield', 'have', 'have-all', 'have-none']

class Row {
  constructor (id, wire, pieceCount) {
    this.id = id
    this.wire = wire
    this.pieceCount = pieceCount
    this.count = 0
    this.left = false
    // Set once it was seen lacking a piece: only those finish here.
    this.wasMissing = false
    this.finished = false
    this.kind = null
    this.sentAtLeave = 0
  }

  recount () {
    let count = 0
    for (let i = 0; i < this.pieceCount; i++) if (this.wire.peerPieces.get(i)) count++
    this.count = count
  }

  // The wire passes on only a have for a piece it did not know of.
  have (index) {
    if (index >= 0 && index < this.pieceCount) this.count++
  }

  get done () { return this.pieceCount > 0 && this.count >= this.pieceCount }
  get percent () { return this.pieceCount ? Math.floor((this.count * 100) / this.pieceCount) : 0 }
  get sent () { return this.left ? this.sentAtLeave : this.wire.uploaded }
  get speed () { return this.left ? 0 : this.wire.uploadSpeed() }

  // Connected, lacking pieces, and asking for data.
  get downloading () {
    return !this.left && !this.done && (this.wire.peerInterested || this.wire.peerRequests.length > 0)
  }
}

// onFinished(name): a receiver came to hold every piece while connected
// (once per row). onDownloading(count): the number of rows downloading now,
// each time it changes.
export class Receivers {
  constructor ({ pieceCount, onFinished = () => {}, onDownloading = () => {} }) {
    this.pieceCount = pieceCount
    this.rows = []
    this.onFinished = onFinished
    this.onDownloading = onDownloading
    this.downloadingCount = 0
    this.changed = true
    this.countQueued = false
  }

  add (wire) {
    const row = new Row(this.rows.length + 1, wire, this.pieceCount)
    this.rows.push(row)
    const onPieces = (event) => (index) => {
      if (row.left) return
      if (event === 'have') row.have(index)
      else row.recount()
      this.afterPieces(row)
    }
    for (const event of PIECE_EVENTS) wire.on(event, onPieces(event))
    wire.on('extended', () => { this.changed = true })
    wire.on('interested', () => this.queueCount())
    wire.on('uninterested', () => this.queueCount())
    wire.once('close', () => this.leave(row))
    // A wire may have its map already when it is taken up late; an empty
    // map here is no sign yet of a piece missing.
    row.recount()
    return row
  }

  afterPieces (row) {
    this.changed = true
    if (!row.done) row.wasMissing = true
    else if (row.wasMissing && !row.finished) {
      row.finished = true
      this.onFinished(receiverName(row.wire))
    }
    this.queueCount()
  }

  leave (row) {
    if (row.left) return
    row.sentAtLeave = row.wire.uploaded
    row.left = true
    this.changed = true
    this.queueCount()
  }

  // One count per burst of events.
  queueCount () {
    if (this.countQueued) return
    this.countQueued = true
    queueMicrotask(() => {
      this.countQueued = false
      this.updateCount()
    })
  }

  updateCount () {
    let count = 0
    for (const row of this.rows) if (row.downloading) count++
    if (count === this.downloadingCount) return
    this.downloadingCount = count
    this.onDownloading(count)
  }

  // Interest can change without an event the engine passes on (a receiver
  // that got its last block): the view's tick checks again.
  tick () { this.updateCount() }

  setKind (row, kind) {
    if (kind && kind !== row.kind) {
      row.kind = kind
      this.changed = true
    }
  }

  // Plain values for the view.
  snapshot () {
    this.changed = false
    let now = 0
    let finished = 0
    let sent = 0
    let speed = 0
    const rows = this.rows.map((row) => {
      const entry = {
        id: row.id,
        name: receiverName(row.wire),
        percent: row.percent,
        done: row.done,
        left: row.left,
        sent: row.sent,
        speed: row.speed,
        kind: row.kind
      }
      if (!row.left) now++
      if (row.done) finished++
      sent += entry.sent
      speed += entry.speed
      return entry
    })
    return { summary: { now, finished, sent, speed }, rows }
  }
}

// Rows for every wire of a live torrent, from now until stop().
export function trackReceivers (torrent, options) {
  const receivers = new Receivers({ pieceCount: torrent.pieces.length, ...options })
  for (const wire of torrent.wires) receivers.add(wire)
  const onWire = (wire) => receivers.add(wire)
  torrent.on('wire', onWire)
  // The share's end: its receivers are gone with it.
  receivers.stop = () => {
    torrent.removeListener('wire', onWire)
    for (const row of receivers.rows) receivers.leave(row)
  }
  return receivers
}
