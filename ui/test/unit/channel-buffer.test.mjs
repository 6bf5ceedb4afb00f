// The fuller send buffer wraps a method of the engine's peer library: the
// library's own write path runs here against a stand-in data channel (node
// has no WebRTC), so an upgrade that moves the fields it relies on, or that
// changes its own limit, fails here rather than slowing every share.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { EventEmitter } from 'node:events'
import { readFile } from 'node:fs/promises'
import { register } from 'node:module'
import { HIGH_WATER, LOW_WATER, fillChannels, keepChannelsFull } from '../../src/shared/channel-buffer.js'

// The library loads its WebRTC classes at import; none is used here.
register('data:text/javascript,' + encodeURIComponent(`
export async function resolve (specifier, context, next) {
  if (specifier === 'webrtc-polyfill') {
    return { url: 'data:text/javascript,export const RTCPeerConnection = null, RTCSessionDescription = null, RTCIceCandidate = null', shortCircuit: true }
  }
  return next(specifier, context)
}`))
const { default: Peer } = await import('@thaunknown/simple-peer/lite.js')

const KiB = 1024
const ENGINE_BUNDLE = new URL('../../node_modules/webtorrent/dist/webtorrent.min.js', import.meta.url)
const LIBRARY = new URL('../../node_modules/@thaunknown/simple-peer/lite.js', import.meta.url)
const ENGINE_TORRENT = new URL('../../node_modules/webtorrent/lib/torrent.js', import.meta.url)

// A connected peer of class `P` whose channel holds `buffered` bytes already.
function connectedPeer (P, buffered) {
  const peer = Object.create(P.prototype)
  // streamx answers `destroyed` from its own state, which no stream set up here.
  Object.defineProperty(peer, 'destroyed', { value: false })
  Object.assign(peer, { _connected: true, _cb: null, sent: [] })
  peer._channel = { bufferedAmount: buffered, bufferedAmountLowThreshold: 64 * KiB }
  peer.send = (chunk) => { peer.sent.push(chunk); peer._channel.bufferedAmount += chunk.length }
  return peer
}

// Writes one 16 KiB block: whether its callback came at once.
function writeBlock (peer) {
  let acked = false
  peer._write(new Uint8Array(16 * KiB), () => { acked = true })
  return acked
}

test('the library still holds a block once 64 KiB wait, and the pages\' engine bundle is that library', async () => {
  const source = await readFile(LIBRARY, 'utf8')
  for (const fragment of ['const MAX_BUFFERED_AMOUNT = 64 * 1024', 'this._cb = cb', '_onChannelBufferedAmountLow () {']) {
    assert.ok(source.includes(fragment), `lite.js has ${fragment}`)
  }
  const bundle = await readFile(ENGINE_BUNDLE, 'utf8')
  for (const fragment of ['_onChannelBufferedAmountLow(){', 'this._channel.bufferedAmount>', 'this._cb=t']) {
    assert.ok(bundle.includes(fragment), `the engine bundle has ${fragment}`)
  }
  const engine = await readFile(ENGINE_TORRENT, 'utf8')
  assert.ok(engine.includes('this._peers = new Map()'), 'the torrent keeps its peers in a map')
})

test('blocks go on until the buffer holds a megabyte, then wait for it to drain to a quarter of that', () => {
  class Plain extends Peer {}
  class Fuller extends Peer {}
  assert.equal(fillChannels(Fuller.prototype), true)
  assert.equal(fillChannels(Fuller.prototype), false, 'applied once')
  // [bytes waiting before the block, sent at once by the library, by ours]
  for (const [buffered, plain, fuller] of [[0, true, true], [60 * KiB, false, true], [512 * KiB, false, true], [HIGH_WATER, false, false]]) {
    assert.equal(writeBlock(connectedPeer(Plain, buffered)), plain, `the library with ${buffered} bytes waiting`)
    const peer = connectedPeer(Fuller, buffered)
    assert.equal(writeBlock(peer), fuller, `ours with ${buffered} bytes waiting`)
    assert.equal(peer.sent.length, 1, 'the block is sent either way')
    assert.equal(peer._channel.bufferedAmountLowThreshold, LOW_WATER)
  }
  // A held block's callback comes with the channel's low-water event.
  const peer = connectedPeer(Fuller, HIGH_WATER)
  let acked = false
  peer._write(new Uint8Array(16 * KiB), () => { acked = true })
  assert.equal(acked, false)
  peer._onChannelBufferedAmountLow()
  assert.equal(acked, true)
})

test('a block written before the channel is open still waits for it', () => {
  class Fuller extends Peer {}
  fillChannels(Fuller.prototype)
  const peer = connectedPeer(Fuller, 0)
  peer._connected = false
  assert.equal(writeBlock(peer), false)
  assert.equal(peer.sent.length, 0)
})

test('the connections of a torrent\'s peers get the fuller buffer when a wire connects', () => {
  class Fuller extends Peer {}
  const torrent = new EventEmitter()
  torrent._peers = new Map([['a', { conn: null }], ['b', { conn: connectedPeer(Fuller, 0) }]])
  keepChannelsFull(torrent)
  assert.equal(writeBlock(connectedPeer(Fuller, 512 * KiB)), false)
  torrent.emit('wire', {})
  assert.equal(writeBlock(connectedPeer(Fuller, 512 * KiB)), true)
})
