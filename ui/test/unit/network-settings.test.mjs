// The network settings as the pages use them: the shell's answer over the
// defaults, the ICE servers a peer connection takes, the servers fetched from
// iceServersUrl kept fresh on a fake clock, and the reachability line.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { DOWNLOAD_PAGE_BASE, ICE_SERVERS } from '../../src/shared/config.js'
import { texts } from '../../src/shared/contract.js'
import { buildShareLink } from '../../src/shared/format.js'
import { fetchedIceServers, iceServer, keepIceServersFresh } from '../../src/shared/ice-servers.js'
import { effectiveSettings, engineOptions } from '../../src/shared/network-settings.js'
import { probeIceServers, reachabilityText, showReachability } from '../../src/shared/reachability.js'

test('the shell\'s answer replaces each default it sets, and only those', () => {
  const defaults = { downloadPage: DOWNLOAD_PAGE_BASE, iceServers: ICE_SERVERS, iceServersUrl: null, trackers: null, problem: null }
  const cases = [
    ['no answer (an older shell, a page outside it)', null, defaults],
    ['every key null', { downloadPage: null, trackers: null, iceServers: null, iceServersUrl: null, problem: null }, defaults],
    ['everything set', {
      downloadPage: 'https://share.example/get',
      trackers: ['wss://t.example'],
      iceServers: [],
      iceServersUrl: 'https://ice.example/creds',
      problem: 'Network settings: …'
    }, {
      downloadPage: 'https://share.example/get',
      iceServers: [],
      iceServersUrl: 'https://ice.example/creds',
      trackers: ['wss://t.example'],
      problem: 'Network settings: …'
    }],
    ['only the download page', { downloadPage: 'http://127.0.0.1:8080' }, { ...defaults, downloadPage: 'http://127.0.0.1:8080' }]
  ]
  for (const [label, answer, expected] of cases) assert.deepEqual(effectiveSettings(answer), expected, label)
})

test('the engine gets the ICE servers as its peer connections\' configuration, as a copy the share may change', () => {
  const settings = effectiveSettings({ iceServers: [{ urls: ['stun:stun.example:3478'] }] })
  const options = engineOptions(settings)
  assert.deepEqual(options, { tracker: { rtcConfig: { iceServers: [{ urls: ['stun:stun.example:3478'] }] } } })
  options.tracker.rtcConfig.iceServers.push({ urls: 'stun:other.example' })
  assert.equal(settings.iceServers.length, 1)
})

test('a share link starts with the download page set, else the compiled-in one', () => {
  const magnet = 'magnet:?xt=urn:btih:' + '0'.repeat(40) + '&tr=ws%3A%2F%2F127.0.0.1%3A8000'
  assert.equal(buildShareLink(magnet, 'http://127.0.0.1:8080/get'),
    'http://127.0.0.1:8080/get/#magnet%3A%3Fxt%3Durn%3Abtih%3A' + '0'.repeat(40) + '%26tr%3Dws%253A%252F%252F127.0.0.1%253A8000')
  assert.ok(buildShareLink(magnet).startsWith(`${DOWNLOAD_PAGE_BASE}/#magnet`))
})

test('only ICE servers a peer connection accepts are kept', () => {
  const cases = [
    [{ urls: 'stun:stun.example:3478' }, { urls: ['stun:stun.example:3478'] }],
    [{ urls: ['turn:t.example?transport=tcp', 'turns:[2001:db8::1]:5349'], username: 'u', credential: 'c', credentialType: 'password' },
      { urls: ['turn:t.example?transport=tcp', 'turns:[2001:db8::1]:5349'], username: 'u', credential: 'c' }],
    [{ urls: 'turn:t.example' }, null], // no credentials
    [{ urls: 'turn:t.example', username: 'u', credential: 7 }, null],
    [{ urls: 'stun:s.example?transport=udp' }, null],
    [{ urls: 'turn:t.example?transport=sctp', username: 'u', credential: 'c' }, null],
    [{ urls: 'http://s.example' }, null],
    [{ urls: 'stun://s.example' }, null],
    [{ urls: 'stun:s.example:70000' }, null],
    [{ urls: [] }, null],
    [{ url: 'stun:s.example' }, null],
    ['stun:s.example', null],
    [null, null]
  ]
  for (const [entry, expected] of cases) assert.deepEqual(iceServer(entry), expected, JSON.stringify(entry))

  assert.deepEqual(fetchedIceServers({ iceServers: [{ urls: 'http://x' }, { urls: 'stun:s.example' }], ttl: 60 }),
    { servers: [{ urls: ['stun:s.example'] }], ttlMs: 60000 })
  assert.deepEqual(fetchedIceServers({ iceServers: [{ urls: 'stun:s.example' }], ttl: 'soon' }),
    { servers: [{ urls: ['stun:s.example'] }], ttlMs: null })
  for (const answer of [null, {}, { iceServers: [] }, { iceServers: [{ urls: 'http://x' }] }, { iceServers: 'stun:s' }]) {
    assert.equal(fetchedIceServers(answer), null, JSON.stringify(answer))
  }
})

// A clock that runs only when told to.
function fakeClock () {
  let now = 0
  let nextId = 1
  const pending = new Map()
  return {
    setTimeout (run, ms) {
      const id = nextId++
      pending.set(id, { at: now + ms, run })
      return id
    },
    clearTimeout (id) { pending.delete(id) },
    get now () { return now },
    // When the next timer is due, or null.
    get next () { return Math.min(...[...pending.values()].map((t) => t.at)) },
    async advanceTo (time) {
      for (;;) {
        const due = [...pending.entries()].filter(([, t]) => t.at <= time).sort((a, b) => a[1].at - b[1].at)[0]
        if (!due) break
        pending.delete(due[0])
        now = due[1].at
        await due[1].run()
      }
      now = time
    }
  }
}

// A TURN service that answers what it is told to, one answer per request.
function fakeService (answers) {
  const requests = []
  const fetch = async (url, init) => {
    requests.push({ url, at: clock.now, cache: init.cache })
    const next = answers.shift()
    if (next instanceof Error) throw next
    if (typeof next === 'number') return { ok: false, status: next, json: async () => ({}) }
    return { ok: true, status: 200, json: async () => next }
  }
  const clock = fakeClock()
  return { fetch, clock, requests }
}

const turn = (n) => ({ urls: 'turn:turn.example?transport=udp', username: `user${n}`, credential: `secret${n}` })
const STUN = { urls: ['stun:stun.example:3478'] }

test('fetched servers join the configured ones and are fetched again before their time runs out', async () => {
  const service = fakeService([
    { iceServers: [turn(1)], ttl: 100 },
    { iceServers: [turn(2)], ttl: 50 },
    new Error('offline'),
    503,
    { iceServers: [turn(3)] }
  ])
  const rtcConfig = { iceServers: [STUN] }
  const seen = []
  const fresh = keepIceServersFresh({
    url: 'https://ice.example/creds',
    configured: [STUN],
    rtcConfig,
    fetch: service.fetch,
    timers: service.clock,
    onChange: (servers) => seen.push(servers.map((s) => s.username ?? 'stun'))
  })
  await fresh.ready
  assert.deepEqual(rtcConfig.iceServers, [STUN, { ...turn(1), urls: [turn(1).urls] }])
  // Four fifths of 100 s; the credentials would last until 100 s.
  assert.equal(service.clock.next, 80000)
  await service.clock.advanceTo(80000)
  assert.deepEqual(rtcConfig.iceServers.map((s) => s.username), [undefined, 'user2'])
  // The new ones last 50 s: asked again at 40 s after, and the failures retried every 30 s...
  await service.clock.advanceTo(120000)
  assert.equal(service.requests.length, 3)
  assert.deepEqual(rtcConfig.iceServers.map((s) => s.username), [undefined, 'user2'])
  // ...while the fetched ones are dropped once their 50 s are over.
  await service.clock.advanceTo(130000)
  assert.deepEqual(rtcConfig.iceServers, [STUN])
  await service.clock.advanceTo(150000)
  assert.equal(service.requests.length, 4)
  await service.clock.advanceTo(180000)
  // Servers without a ttl last as long as the share: nothing more is asked.
  assert.deepEqual(rtcConfig.iceServers.map((s) => s.username), [undefined, 'user3'])
  assert.equal(service.clock.next, Infinity)
  assert.deepEqual(service.requests.map((r) => r.at), [0, 80000, 120000, 150000, 180000])
  assert.ok(service.requests.every((r) => r.url === 'https://ice.example/creds' && r.cache === 'no-store'))
  assert.deepEqual(seen, [['stun', 'user1'], ['stun', 'user2'], ['stun'], ['stun', 'user3']])
  fresh.stop()
})

test('a short-lived answer is asked for again no sooner than 5 s; stop ends the asking', async () => {
  const service = fakeService([{ iceServers: [turn(1)], ttl: 1 }, { iceServers: [turn(2)], ttl: 1 }])
  const rtcConfig = { iceServers: [] }
  const fresh = keepIceServersFresh({ url: 'https://ice.example/creds', configured: [], rtcConfig, fetch: service.fetch, timers: service.clock })
  await fresh.ready
  assert.equal(rtcConfig.iceServers.length, 1)
  await service.clock.advanceTo(1000)
  assert.deepEqual(rtcConfig.iceServers, [], 'expired after 1 s')
  await service.clock.advanceTo(5000)
  assert.equal(service.requests.length, 2)
  fresh.stop()
  assert.equal(service.clock.next, Infinity)
})

test('the reachability line says plainly when no one can reach the share', () => {
  const line = (tracker, publicAddress, relay) => reachabilityText({ tracker, publicAddress, relay })
  const cases = [
    [['pending', 'pending', 'pending'], 'Checking reachability: tracker … • public address … • relay …'],
    [['yes', 'pending', 'pending'], 'Checking reachability: tracker ✓ • public address … • relay …'],
    [['yes', 'yes', 'no'], 'Reachable: tracker ✓ • public address ✓ • relay —'],
    [['yes', 'no', 'yes'], 'Reachable: tracker ✓ • public address — • relay ✓'],
    [['yes', 'no', 'no'], 'Reachable on this network only: tracker ✓ • public address — • relay —'],
    [['no', 'yes', 'yes'], 'Not reachable — no tracker answered'],
    [['no', 'pending', 'pending'], 'Not reachable — no tracker answered'],
    [['pending', 'yes', 'yes'], 'Checking reachability: tracker … • public address ✓ • relay ✓']
  ]
  for (const [states, expected] of cases) assert.equal(line(...states), expected, states.join(' '))
  assert.ok(texts.reachLine.includes('{verdict}'))
})

// A peer connection that gathers the candidates it is given, then ends.
function fakePeerConnection (candidateTypes, made = []) {
  return class {
    constructor (config) {
      made.push(this)
      this.config = config
      this.iceGatheringState = 'new'
      this.closed = false
    }

    createDataChannel () {}
    async createOffer () { return { type: 'offer', sdp: '' } }
    async setLocalDescription () {
      if (candidateTypes === null) return // never finishes
      for (const type of candidateTypes) {
        this.onicecandidate?.({ candidate: { candidate: `candidate:1 1 udp 1 192.0.2.1 5000 typ ${type}` } })
      }
      this.onicecandidate?.({ candidate: null })
    }

    close () { this.closed = true }
  }
}

test('the probe finds a public address in a server-reflexive candidate and a relay in a relay candidate', async () => {
  const cases = [
    [['host'], { publicAddress: false, relay: false }],
    [['host', 'srflx'], { publicAddress: true, relay: false }],
    [['host', 'relay'], { publicAddress: false, relay: true }],
    [['host', 'srflx', 'relay'], { publicAddress: true, relay: true }]
  ]
  for (const [types, expected] of cases) {
    const made = []
    const found = await probeIceServers([STUN], { RTCPeerConnection: fakePeerConnection(types, made) }).done
    assert.deepEqual(found, expected, types.join(' '))
    assert.deepEqual(made[0].config, { iceServers: [STUN] })
    assert.equal(made[0].closed, true)
  }
  // No server to ask: nothing to find, and no peer connection made.
  const made = []
  assert.deepEqual(await probeIceServers([], { RTCPeerConnection: fakePeerConnection(['srflx'], made) }).done,
    { publicAddress: false, relay: false })
  assert.equal(made.length, 0)
  // Servers that never answer: given up on the clock.
  const clock = fakeClock()
  const silent = probeIceServers([STUN], { RTCPeerConnection: fakePeerConnection(null), timers: clock })
  await new Promise((resolve) => setImmediate(resolve))
  await clock.advanceTo(clock.next)
  assert.deepEqual(await silent.done, { publicAddress: false, relay: false })
})

test('the line follows the trackers and the newest probe', async () => {
  const el = { textContent: '', hidden: true, classList: { on: false, toggle (name, on) { this.on = on } } }
  const probes = []
  const probe = (servers) => {
    let resolve
    const done = new Promise((_resolve) => { resolve = _resolve })
    const entry = { servers, resolve, stopped: false }
    probes.push(entry)
    return { done, stop: () => { entry.stopped = true } }
  }
  let servers = [STUN]
  const reach = showReachability({ el, trackers: { state: 'pending' }, iceServers: () => servers, probe })
  assert.equal(el.hidden, false)
  assert.equal(el.textContent, 'Checking reachability: tracker … • public address … • relay …')
  reach.trackerChanged('no')
  assert.equal(el.textContent, 'Not reachable — no tracker answered')
  assert.equal(el.classList.on, true)
  reach.trackerChanged('yes')
  servers = [STUN, turn(1)]
  reach.reprobe()
  assert.equal(probes[0].stopped, true)
  assert.deepEqual(probes[1].servers, [STUN, turn(1)])
  // The first probe's late answer is not shown; the second one's is.
  probes[0].resolve({ publicAddress: false, relay: false })
  probes[1].resolve({ publicAddress: true, relay: true })
  await new Promise((resolve) => setImmediate(resolve))
  assert.equal(el.textContent, 'Reachable: tracker ✓ • public address ✓ • relay ✓')
  assert.equal(el.classList.on, false)
  reach.stop()
  reach.trackerChanged('no')
  assert.equal(el.textContent, 'Reachable: tracker ✓ • public address ✓ • relay ✓', 'nothing written once stopped')
})
