// The engine the download page runs (WebTorrent's browser build), in node
// with a stand-in WebSocket and RTCPeerConnection: nothing is opened. It
// holds the engine to what the page's network code relies on, so that an
// engine upgrade that moves it fails here:
// - the rtcConfig object given to the client is the one each peer
//   connection is made with (client.tracker → torrent discovery → the
//   tracker client's _rtcConfig → websocket-tracker's _createPeer →
//   simple-peer's config, copied when the connection is made), so ICE
//   servers fetched later reach the later connections;
// - the tracker client exists right after the torrent's info-hash event, in
//   time to hear the first answer and its count of peers holding the share;
// - a peer signalled through a tracker reaches the page as the torrent's
//   'peer' event, and its ICE failure as the peer's 'error'.
import { after, test } from 'node:test'
import assert from 'node:assert/strict'
import { pageModule } from './page-modules.mjs'
import { watchNetwork, webRtcWorks } from '../../../web/download/src/network-watch.js'
import { NOT_SHARING_TEXT, NO_CONNECTION_RELAY_TEXT, NO_CONNECTION_TEXT, TRACKER_TEXT } from '../../../web/download/src/diagnosis.js'

const { keepIceServersFresh } = await pageModule('ice-refresh.js')
const { namesRelay } = await pageModule('network-config.js')

// Every peer connection the engine makes. Its SDP names a relay candidate
// when a TURN server is configured, as a browser's would once it got one.
const peerConnections = []
class StandInPeerConnection {
  constructor (config = {}) {
    this.config = structuredClone(config)
    this.iceConnectionState = 'new'
    this.iceGatheringState = 'new'
    this.signalingState = 'stable'
    this.connectionState = 'new'
    this.localDescription = null
    this.remoteDescription = null
    peerConnections.push(this)
  }

  sdp (type) {
    const relay = (this.config.iceServers ?? []).some((s) => [s.urls].flat().some((u) => u.startsWith('turn')))
    return `v=0\r\na=candidate:1 1 udp 2122260223 10.1.2.3 50000 typ host\r\n${relay ? 'a=candidate:2 1 udp 41885439 192.0.2.9 60000 typ relay\r\n' : ''}`
  }

  createDataChannel (label) { return { label, readyState: 'connecting', bufferedAmountLowThreshold: 0, close () {} } }
  async createOffer () { return { type: 'offer', sdp: this.sdp() } }
  async createAnswer () { return { type: 'answer', sdp: this.sdp() } }
  async setLocalDescription (description) {
    this.localDescription = description
    setTimeout(() => {
      this.iceGatheringState = 'complete'
      this.onicecandidate?.({ candidate: null })
    })
  }

  async setRemoteDescription (description) { this.remoteDescription = description }
  async addIceCandidate () {}
  close () { this.closed = true }
  failIce () {
    this.iceConnectionState = 'failed'
    this.oniceconnectionstatechange?.()
  }
}

// Trackers by host name: empty.* answers that nobody holds the share;
// holder.* counts one holder and sends the page that holder's offer;
// down.* cannot be reached.
const SENDER_ID = 'S'.repeat(20)
const sockets = []
class StandInWebSocket {
  static CONNECTING = 0
  static OPEN = 1
  static CLOSING = 2
  static CLOSED = 3

  constructor (url) {
    this.url = url
    this.host = new URL(url).hostname
    this.readyState = StandInWebSocket.CONNECTING
    this.answers = 0
    sockets.push(this)
    setTimeout(() => {
      if (this.readyState !== StandInWebSocket.CONNECTING) return
      if (this.host.startsWith('down.')) {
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
    if (message.action !== 'announce' || message.event === 'stopped' || message.answer) return
    const holder = this.host.startsWith('holder.')
    const reply = (data) => setTimeout(() => this.onmessage?.({ data: JSON.stringify({ action: 'announce', info_hash: message.info_hash, ...data }) }))
    reply({ interval: 120, complete: holder ? 1 : 0, incomplete: 1 })
    this.answers++
    if (holder) reply({ peer_id: SENDER_ID, offer_id: 'O'.repeat(20), offer: { type: 'offer', sdp: 'v=0\r\n' } })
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
globalThis.RTCSessionDescription = class { constructor ({ type, sdp }) { Object.assign(this, { type, sdp }) } }
globalThis.RTCIceCandidate = class { constructor (c) { Object.assign(this, c) } }
await import('../../src/shared/polyfills.js')
const { default: WebTorrent } = await import('webtorrent/dist/webtorrent.min.js')

const clients = []
after(() => { for (const client of clients) if (!client.destroyed) client.destroy() })

// A receiver as the download page makes one: a magnet without trackers, the
// configured ones added, the rtcConfig object kept.
let shares = 0
function receiver (trackers, rtcConfig = { iceServers: [] }) {
  const client = new WebTorrent({ tracker: { rtcConfig } })
  clients.push(client)
  client.on('error', () => {})
  const infoHash = String(++shares).padStart(40, '0')
  const torrent = client.add(`magnet:?xt=urn:btih:${infoHash}`, { announce: trackers, deselect: true, getAnnounceOpts: () => ({ left: 1 }) })
  torrent.on('warning', () => {})
  const network = watchNetwork(torrent, { relayConfigured: () => namesRelay(rtcConfig.iceServers) })
  return { client, torrent, network, rtcConfig }
}

const until = async (check, what) => {
  for (let i = 0; i < 1000; i++) {
    if (check()) return
    await new Promise((resolve) => setTimeout(resolve, 10))
  }
  assert.fail(`never: ${what}`)
}
const idle = { connected: false, started: false }

test('each peer connection takes the ICE servers of the moment: fetched ones reach the later connections', async () => {
  const configured = [{ urls: ['stun:hub.test:3478'] }]
  const turn = { urls: ['turn:hub.test:3478?transport=udp'], username: '1:pellvane', credential: 'c' }
  const rtcConfig = { iceServers: configured }
  // The first answer has no TURN server, the next one has; the refresh
  // (due at four fifths of the hour) is run by hand.
  let fetches = 0
  let refresh = null
  const keeper = keepIceServersFresh({
    url: 'https://hub.test/ice',
    configured,
    rtcConfig,
    fetch: async () => new Response(JSON.stringify({ iceServers: fetches++ ? [turn] : [{ urls: 'stun:hub.test:3479' }], ttl: 3600 }))
  }, { setTimeout: (run, ms) => { if (ms < 3600000) refresh = run }, clearTimeout: () => {} })
  await keeper.ready
  peerConnections.length = 0
  const { torrent } = receiver(['ws://empty.a.test/announce'], rtcConfig)
  // The first announce carries the page's offers: one connection each.
  await until(() => peerConnections.length >= 5, 'the first offers')
  for (const pc of peerConnections.splice(0)) assert.deepEqual(pc.config.iceServers, [...configured, { urls: ['stun:hub.test:3479'] }])

  // New credentials arrive; the next announce's connections have them.
  await refresh()
  torrent.discovery.tracker.update()
  await until(() => peerConnections.length >= 5, 'the next offers')
  for (const pc of peerConnections.splice(0)) assert.deepEqual(pc.config.iceServers, [...configured, turn])
  keeper.stop()
})

test('the first tracker answer is heard: nobody holds the share', async () => {
  const { network } = receiver(['ws://empty.b.test/announce'])
  // Only read once the one answer has gone out: a watch that hooked the
  // tracker too late would never hear it.
  await until(() => sockets.some((s) => s.host === 'empty.b.test' && s.answers > 0), 'the answer')
  await new Promise((resolve) => setTimeout(resolve, 20))
  assert.equal(network.text(idle), NOT_SHARING_TEXT)
  assert.equal(network.text({ connected: true, started: false }), null)
})

test('trackers that cannot be reached are told', async () => {
  const { network } = receiver(['ws://down.c.test/announce', 'wss://down.d.test/announce'])
  await until(() => network.text(idle) === TRACKER_TEXT, 'the tracker text')
})

test('the holder\'s offer comes, ICE fails: no connection from this network, with or without a relay', async () => {
  const cases = [
    ['no TURN server', { iceServers: [{ urls: ['stun:hub.test'] }] }, NO_CONNECTION_TEXT],
    ['a TURN server', { iceServers: [{ urls: ['turn:hub.test'], username: 'u', credential: 'c' }] }, NO_CONNECTION_RELAY_TEXT]
  ]
  for (const [what, rtcConfig, text] of cases) {
    peerConnections.length = 0
    const { network, torrent } = receiver([`ws://holder.${shares + 1}.test/announce`], rtcConfig)
    const peers = []
    torrent.on('peer', (peer) => peers.push(peer))
    // The answering side: its remote description is the holder's offer.
    await until(() => peerConnections.some((pc) => pc.localDescription?.type === 'answer'), `${what}: the answer`)
    assert.equal(peers.length, 1, what)
    assert.equal(network.text(idle), null, `${what}: still connecting`)
    const errors = []
    peers[0].on('error', (err) => errors.push(err.code))
    peerConnections.find((pc) => pc.localDescription?.type === 'answer').failIce()
    await until(() => network.text(idle) !== null, `${what}: a verdict`)
    assert.equal(network.text(idle), text, what)
    assert.deepEqual(errors, ['ERR_ICE_CONNECTION_FAILURE'], what)
  }
})

test('WebRTC is there only when a peer connection can be made', () => {
  class Refusing { constructor () { throw new Error('disabled') } }
  const cases = [
    ['none', {}, false],
    ['the standard name', { RTCPeerConnection: StandInPeerConnection }, true],
    ['an older name', { webkitRTCPeerConnection: StandInPeerConnection }, true],
    ['one that refuses', { RTCPeerConnection: Refusing }, false],
    ['not a constructor', { RTCPeerConnection: {} }, false]
  ]
  for (const [what, scope, works] of cases) assert.equal(webRtcWorks(scope), works, what)
})
