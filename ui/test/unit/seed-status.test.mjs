// The engine marks a peer whose piece map has not come yet as holding the
// whole share, and never unmarks it. Real wires of the engine's protocol
// (a connected pair, the far one sending its piece map) against a stand-in
// of the torrent that marks the way the engine does.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { EventEmitter } from 'node:events'
import { readFile } from 'node:fs/promises'
import Wire from 'bittorrent-protocol'
import BitField from 'bitfield'
import { keepSeedStatusTrue } from '../../src/shared/seed-status.js'

const ENGINE_TORRENT = new URL('../../node_modules/webtorrent/lib/torrent.js', import.meta.url)
const PIECES = 8
const INFO_HASH = 'a'.repeat(40)
const settle = () => new Promise((resolve) => setTimeout(resolve, 20))

test('the engine still marks a peer with no piece map as holding everything, in a microtask after its wire event', async () => {
  const source = await readFile(ENGINE_TORRENT, 'utf8')
  for (const fragment of [
    "this.emit('wire', wire, addr)", 'this._onWireWithMetadata(wire)', 'wire.isSeeder = true',
    'if (wire.peerPieces.buffer.length && !!wire.peerPieces.setAll) {', "this.emit('ready')"
  ]) assert.ok(source.includes(fragment), `torrent.js has ${fragment}`)
})

// A ready torrent: the engine's marking as it stands, on the engine's events.
function engineTorrent () {
  const torrent = new EventEmitter()
  torrent.pieces = new Array(PIECES).fill(null)
  torrent.wires = []
  torrent.connect = (wire) => {
    torrent.wires.push(wire)
    torrent.emit('wire', wire)
    queueMicrotask(() => {
      // An empty map passes the engine's test; a map of some pieces leaves the mark as it was.
      const mark = () => {
        if (wire.peerPieces.buffer.length) for (let i = 0; i < PIECES; i++) if (!wire.peerPieces.get(i)) return
        wire.isSeeder = true
      }
      for (const event of ['bitfield', 'have', 'have-all']) wire.on(event, mark)
      wire.on('have-none', () => { wire.isSeeder = false })
      mark()
    })
  }
  return torrent
}

function connectedPair () {
  const ours = new Wire()
  const theirs = new Wire()
  ours.pipe(theirs).pipe(ours)
  for (const wire of [ours, theirs]) wire.handshake(INFO_HASH, wire === ours ? 'b'.repeat(40) : 'c'.repeat(40), { fast: true })
  return { ours, theirs }
}

const bitfieldOf = (have) => {
  const field = new BitField(PIECES)
  for (const i of have) field.set(i, true)
  return field
}

test('a peer is taken for holding the whole share exactly when it does', async (t) => {
  // [what the far side sends, whether it holds everything]
  const cases = [
    ['nothing yet', () => {}, false],
    ['a piece map of half the pieces', (w) => w.bitfield(bitfieldOf([0, 1, 2, 3])), false],
    ['a piece map of every piece but the last', (w) => w.bitfield(bitfieldOf([0, 1, 2, 3, 4, 5, 6])), false],
    ['have-none', (w) => w.haveNone(), false],
    ['have-all', (w) => w.haveAll(), true],
    ['a piece map of every piece', (w) => w.bitfield(bitfieldOf([0, 1, 2, 3, 4, 5, 6, 7])), true],
    ['half the pieces, then have for the rest', (w) => { w.bitfield(bitfieldOf([0, 1, 2, 3])); for (const i of [4, 5, 6, 7]) w.have(i) }, true]
  ]
  for (const [name, send, expected] of cases) {
    await t.test(name, async () => {
      const torrent = engineTorrent()
      keepSeedStatusTrue(torrent)
      const { ours, theirs } = connectedPair()
      await settle()
      torrent.connect(ours)
      await settle()
      send(theirs)
      await settle()
      assert.equal(ours.isSeeder, expected)
      ours.destroy()
      theirs.destroy()
    })
  }
})

test('without the fix the same torrent keeps a peer of half the pieces marked (the fault shows)', async () => {
  const torrent = engineTorrent()
  const { ours, theirs } = connectedPair()
  await settle()
  torrent.connect(ours)
  await settle()
  theirs.bitfield(bitfieldOf([0, 1, 2, 3]))
  await settle()
  assert.equal(ours.isSeeder, true)
  ours.destroy()
  theirs.destroy()
})

test('wires that came before the file list are checked once the torrent is ready', async () => {
  const torrent = new EventEmitter()
  torrent.pieces = new Array(PIECES).fill(null)
  const { ours, theirs } = connectedPair()
  torrent.wires = [ours]
  keepSeedStatusTrue(torrent)
  await settle()
  theirs.bitfield(bitfieldOf([0, 1]))
  await settle()
  torrent.emit('ready')
  ours.isSeeder = true // the engine takes the wire up right after its ready event
  await settle()
  assert.equal(ours.isSeeder, false)
  ours.destroy()
  theirs.destroy()
})
