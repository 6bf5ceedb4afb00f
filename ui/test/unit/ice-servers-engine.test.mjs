// The share engine itself (WebTorrent's browser build), run in node with a
// stand-in WebSocket and RTCPeerConnection: no socket or peer connection is
// opened. It shows what the share relies on, so an engine upgrade that
// changes it fails here:
// - the engine hands the very rtcConfig object of its options to every peer
//   connection it makes (client.tracker -> torrent discovery -> the tracker
//   client's _rtcConfig -> websocket-tracker's _createPeer -> simple-peer's
//   config), so ICE servers fetched later reach later connections;
// - the announce list is the torrent's own, and the magnet names exactly it;
// - a tracker's answer and its failure reach the page as engine events.
import { after, test } from 'node:test'
import assert from 'node:assert/strict'
import { createHash } from 'node:crypto'
import bencode from 'bencode'
import { useIceServers } from '../../src/shared/ice-servers.js'
import { effectiveSettings, engineOptions } from '../../src/shared/network-settings.js'
import { watchTrackers } from '../../src/shared/reachability.js'

// Every peer connection the engine makes, by its configuration. None is
// really made: the engine takes the refusal as a failed offer.
const peerConnections = []
class StandInPeerConnection {
  constructor (config) {
    peerConnections.push(structuredClone(config))
    throw new Error('no WebRTC in this test')
  }
}

// A tracker at ws://answers.*.test answers every announce, unless its name
// is in `silent`; one at ws://down.*.test cannot be reached.
const sockets = []
const silent = new Set()
class StandInWebSocket {
  static CONNECTING = 0
  static OPEN = 1
  static CLOSING = 2
  static CLOSED = 3

  constructor (url) {
    this.url = url
    this.readyState = StandInWebSocket.CONNECTING
    this.sent = []
    sockets.push(this)
    setTimeout(() => {
      if (this.readyState !== StandInWebSocket.CONNECTING) return
      if (new URL(url).hostname.startsWith('down.')) {
        this.readyState = StandInWebSocket.CLOSED
        this.onerror?.(new Error('refused'))
        this.onclose?.()
        return
      }
      this.readyState = StandInWebSocket.OPEN
      this.onopen?.()
    })
  }

  send (text) {
    const message = JSON.parse(text)
    this.sent.push(message)
    if (message.action !== 'announce' || message.event === 'stopped' || silent.has(new URL(this.url).hostname)) return
    setTimeout(() => this.onmessage?.({
      data: JSON.stringify({ action: 'announce', info_hash: message.info_hash, interval: 120, complete: 1, incomplete: 0 })
    }))
  }

  close () {
    this.readyState = StandInWebSocket.CLOSED
    setTimeout(() => this.onclose?.())
  }
}

globalThis.self ??= globalThis
globalThis.navigator ??= { hardwareConcurrency: 1, userAgent: 'node' }
globalThis.WebSocket = StandInWebSocket
globalThis.RTCPeerConnection = StandInPeerConnection
await import('../../src/shared/polyfills.js')
const { default: WebTorrent } = await import('webtorrent/dist/webtorrent.min.js')

// A torrent file as the shell builds it: one file, the announce list given.
function torrentFile (announce, name) {
  const info = { length: 5, name, 'piece length': 16384, pieces: createHash('sha1').update('hello').digest() }
  return bencode.encode({ announce: announce[0], 'announce-list': announce.map((url) => [url]), info })
}

// No offers wanted: an announce goes out at once, without peer connections.
const noOffers = { getAnnounceOpts: () => ({ numwant: 0 }) }

const clients = []
const watches = []
// The tracker part of a torrent, stopped after the tests also when one fails.
function watching (torrent, onChange) {
  const watch = watchTrackers(torrent, onChange)
  watches.push(watch)
  return watch
}

function seeding (settings, announce, name, torrentOptions = {}) {
  const options = engineOptions(settings)
  const client = new WebTorrent(options)
  clients.push(client)
  client.on('error', () => {})
  const torrent = client.add(torrentFile(announce, name), { skipVerify: true, ...torrentOptions })
  torrent.on('warning', () => {})
  return { client, torrent, rtcConfig: options.tracker.rtcConfig }
}

const until = async (check, what) => {
  for (let i = 0; i < 500; i++) {
    if (check()) return
    await new Promise((resolve) => setTimeout(resolve, 10))
  }
  assert.fail(`never: ${what}`)
}

after(() => {
  for (const watch of watches) watch.stop()
  for (const client of clients) if (!client.destroyed) client.destroy()
})

test('the torrent\'s trackers are the whole announce list, and the magnet names them in order', async () => {
  const trackers = ['ws://answers.a.test:8000/announce', 'wss://answers.b.test']
  const { client, torrent } = seeding(effectiveSettings({ trackers }), trackers, 'list.txt', noOffers)
  await new Promise((resolve) => torrent.once('ready', resolve))
  assert.deepEqual(torrent.announce, trackers)
  const magnet = new URL(torrent.magnetURI)
  assert.deepEqual(magnet.searchParams.getAll('tr'), trackers)
  client.destroy()
})

test('each peer connection takes the ICE servers of the moment it is made', async () => {
  peerConnections.length = 0
  const configured = [{ urls: ['stun:stun.example:3478'] }]
  const { torrent, rtcConfig } = seeding(effectiveSettings({ iceServers: configured }), ['ws://answers.c.test'], 'ice.txt')
  // The first announce makes its offers: one peer connection each.
  await until(() => peerConnections.length >= 5, 'the first offers')
  const first = peerConnections.splice(0)
  for (const config of first) assert.deepEqual(config.iceServers, configured)

  const fetched = { urls: ['turn:turn.example?transport=udp'], username: 'u', credential: 'c' }
  useIceServers(rtcConfig, [...configured, fetched])
  torrent.discovery.tracker.update()
  await until(() => peerConnections.length >= 5, 'the next offers')
  for (const config of peerConnections.splice(0)) assert.deepEqual(config.iceServers, [...configured, fetched])
})

test('the tracker part follows the engine: an answer is "yes", every tracker down is "no"', async () => {
  const cases = [
    ['one tracker answers', ['ws://answers.d.test'], 'yes'],
    ['one answers, one is down', ['ws://down.e.test', 'ws://answers.e.test'], 'yes'],
    ['every tracker is down', ['ws://down.f.test', 'wss://down.g.test'], 'no']
  ]
  for (const [label, trackers, expected] of cases) {
    const { client, torrent } = seeding(effectiveSettings({ iceServers: [], trackers }), trackers, `${label}.txt`, noOffers)
    const states = []
    const watch = watching(torrent, (state) => states.push(state))
    await until(() => watch.state === expected, `${label}: ${expected}`)
    assert.deepEqual(states, [expected], label)
    client.destroy()
  }
})

test('a tracker that goes away turns the part to "no", and its return to "yes"', async () => {
  const { torrent } = seeding(effectiveSettings({ iceServers: [] }), ['ws://answers.h.test'], 'gone.txt', noOffers)
  const states = []
  const watch = watching(torrent, (state) => states.push(state))
  await until(() => watch.state === 'yes', 'the first answer')
  const socket = sockets.findLast((s) => s.url === 'ws://answers.h.test')
  socket.readyState = StandInWebSocket.CLOSED
  socket.onerror?.(new Error('reset'))
  await until(() => watch.state === 'no', 'the tracker gone')
  // The engine's own retry, now rather than minutes later. A tracker that
  // takes the connection but has not answered yet is no answer.
  silent.add('answers.h.test')
  const [tracker] = torrent.discovery.tracker._trackers
  clearTimeout(tracker.reconnectTimer)
  tracker._openSocket()
  await until(() => watch.state === 'pending', 'the tracker connected again')
  silent.delete('answers.h.test')
  torrent.discovery.tracker.update()
  await until(() => watch.state === 'yes', 'the tracker answering again')
  assert.deepEqual(states, ['yes', 'no', 'pending', 'yes'])
})
