// The download page's network.json: what each key may hold, how the file is
// read, the trackers added to a link's, and the fetched ICE servers' life.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { pageModule } from './page-modules.mjs'
import { ICE_SERVERS, WEBSOCKET_TRACKERS } from '../../src/shared/config.js'

const net = await pageModule('network-config.js')
const ice = await pageModule('ice-refresh.js')
const RETRY_MS = 30000 // a failed fetch is tried again after this
const PAGE = 'https://hub.test/download/#magnet%3A%3Fxt%3Durn%3Abtih%3A' + 'a'.repeat(40)
const DEFAULTS = { trackers: WEBSOCKET_TRACKERS, iceServers: ICE_SERVERS, iceServersUrl: null }
const TURN = { urls: ['turn:turn.test:3478?transport=udp', 'turns:turn.test:5349?transport=tcp'], username: '1797616968:pellvane', credential: 'c2VjcmV0' }

// [what, network.json's value, the settings, how many problems are told]
const FILES = [
  ['an empty object keeps every default', {}, DEFAULTS, 0],
  ['a hub\'s file', { trackers: ['wss://hub.test/announce'], iceServers: [{ urls: ['stun:hub.test:3478'] }], iceServersUrl: 'https://hub.test/ice' },
    { trackers: ['wss://hub.test/announce'], iceServers: [{ urls: ['stun:hub.test:3478'] }], iceServersUrl: 'https://hub.test/ice' }, 0],
  ['bad trackers are dropped one by one, duplicates once',
    {
      trackers: ['wss://hub.test/announce', 'ws://127.0.0.1:8000', 'https://hub.test/announce', 'udp://tracker.test:80', 'wss://', 42, null,
        'wss://user:pw@hub.test/', 'wss://hub.test/#x', `wss://${'a'.repeat(3000)}.test`, 'ws://127.0.0.1:8000', 'javascript:alert(1)']
    },
    { ...DEFAULTS, trackers: ['wss://hub.test/announce', 'ws://127.0.0.1:8000'] }, 9],
  ['no trackers at all is a choice', { trackers: [] }, { ...DEFAULTS, trackers: [] }, 0],
  ['a tracker list that is not a list keeps the defaults', { trackers: 'wss://hub.test/announce' }, DEFAULTS, 1],
  ['at most 16 trackers', { trackers: Array.from({ length: 20 }, (_, i) => `wss://t${i}.test/`) },
    { ...DEFAULTS, trackers: Array.from({ length: 16 }, (_, i) => `wss://t${i}.test/`) }, 1],
  ['ICE servers the browser would refuse are dropped, the rest kept as given',
    {
      iceServers: [
        { urls: 'stun:stun.test' }, TURN, { urls: ['turn:turn.test'], username: 'u' }, { urls: ['stun:stun.test?transport=udp'] },
        { urls: ['stun:stun.test:70000'] }, { urls: [] }, { urls: ['https://stun.test'] }, { urls: ['turn:t.test'], username: 1, credential: 'c' },
        'stun:stun.test', [{ urls: 'stun:x.test' }], { urls: ['stun:[::1]:3478'], credentialType: 'oauth', extra: 'x' },
        { urls: Array(9).fill('stun:x.test') }
      ]
    },
    { ...DEFAULTS, iceServers: [{ urls: ['stun:stun.test'] }, TURN, { urls: ['stun:[::1]:3478'] }] }, 9],
  ['no ICE servers at all is a choice', { iceServers: [] }, { ...DEFAULTS, iceServers: [] }, 0],
  ['the credentials address: https anywhere', { iceServersUrl: 'https://turn.other.test/ice?x=1' }, { ...DEFAULTS, iceServersUrl: 'https://turn.other.test/ice?x=1' }, 0],
  ['the credentials address: the page\'s own origin, also relative', { iceServersUrl: 'ice' }, { ...DEFAULTS, iceServersUrl: 'https://hub.test/download/ice' }, 0],
  ['the credentials address: plain http elsewhere is refused', { iceServersUrl: 'http://turn.other.test/ice' }, DEFAULTS, 1],
  ['the credentials address: no scripts, no names and passwords, no other types',
    { iceServersUrl: 'javascript:alert(1)' }, DEFAULTS, 1],
  ['the credentials address with a password is refused', { iceServersUrl: 'https://u:p@turn.test/ice' }, DEFAULTS, 1],
  ['the credentials address that is not a string is refused', { iceServersUrl: ['https://turn.test/ice'] }, DEFAULTS, 1],
  ['other keys change nothing', JSON.parse('{"downloadPage":"https://evil.test/","__proto__":{"trackers":["wss://evil.test/"]},"rtcConfig":{"iceTransportPolicy":"relay"}}'),
    DEFAULTS, 0],
  ['an array is not a file', [], DEFAULTS, 1],
  ['a string is not a file', 'wss://hub.test/', DEFAULTS, 1],
  ['null is not a file', null, DEFAULTS, 1]
]

test('network.json: each key is checked, each entry on its own, and nothing else is read', () => {
  for (const [what, value, expected, problems] of FILES) {
    const got = net.networkFromJson(value, PAGE)
    assert.deepEqual(got.network, expected, what)
    assert.deepEqual(Object.keys(got.network).sort(), ['iceServers', 'iceServersUrl', 'trackers'], what)
    assert.equal(got.problems.length, problems, `${what}: ${got.problems.join(' | ')}`)
  }
})

// A fetch that answers `response` (a function of the address asked).
function fetchOf (respond) {
  const asked = []
  const fetch = async (url, options) => {
    asked.push({ url, options })
    return respond(url)
  }
  return { fetch, asked }
}

const answer = (body, { status = 200, url = 'https://hub.test/download/network.json' } = {}) => () => {
  const response = new Response(body, { status })
  Object.defineProperty(response, 'url', { value: url })
  return response
}

// [what, fetch's answer, settings, a warning told]
const LOADS = [
  ['no file: the defaults, quietly', answer('not found', { status: 404 }), DEFAULTS, false],
  ['the host fails', answer('', { status: 500 }), DEFAULTS, true],
  ['no answer at all', () => { throw new TypeError('Failed to fetch') }, DEFAULTS, true],
  ['a page where the file should be', answer('<!doctype html><title>Pellvane</title>'), DEFAULTS, true],
  ['larger than any configuration', answer(JSON.stringify({ trackers: ['wss://hub.test/'], pad: 'x'.repeat(70000) })), DEFAULTS, true],
  ['not UTF-8', answer(new Uint8Array([0x7b, 0x22, 0xff, 0x22, 0x3a, 0x31, 0x7d])), DEFAULTS, true],
  ['redirected elsewhere', answer('{"trackers":["wss://evil.test/"]}', { url: 'https://evil.test/network.json' }), DEFAULTS, true],
  ['a good file', answer('{"trackers":["wss://hub.test/announce"],"iceServersUrl":"https://hub.test/ice"}'),
    { ...DEFAULTS, trackers: ['wss://hub.test/announce'], iceServersUrl: 'https://hub.test/ice' }, false],
  ['a file with a bad entry: the rest is used', answer('{"trackers":["wss://hub.test/announce","http://hub.test/"]}'),
    { ...DEFAULTS, trackers: ['wss://hub.test/announce'] }, true]
]

test('network.json is read from the page\'s folder; when it cannot be, the defaults hold', async () => {
  for (const [what, respond, expected, warned] of LOADS) {
    const warnings = []
    const { fetch, asked } = fetchOf(respond)
    const got = await net.loadNetwork({ pageUrl: PAGE, fetch, warn: (text) => warnings.push(text) })
    assert.deepEqual(got, expected, what)
    assert.equal(warnings.length, warned ? 1 : 0, `${what}: ${warnings.join(' | ')}`)
    assert.equal(asked[0].url, 'https://hub.test/download/network.json', what)
  }
  const { fetch, asked } = fetchOf(answer('{}', { url: 'http://127.0.0.1:8080/network.json' }))
  await net.loadNetwork({ pageUrl: 'http://127.0.0.1:8080/#magnet%3A%3F', fetch, warn: () => {} })
  assert.equal(asked[0].url, 'http://127.0.0.1:8080/network.json')
})

const HASH = 'b'.repeat(40)
const magnet = (...params) => `magnet:?xt=urn:btih:${HASH}${params.map((p) => `&${p}`).join('')}`

test('the configured trackers are added to the link\'s, each once', () => {
  const cases = [
    ['a link without trackers gets all', magnet('dn=x'), ['wss://hub.test/announce', 'wss://b.test'], ['wss://hub.test/announce', 'wss://b.test']],
    ['the link\'s own are not added twice, however written', magnet(`tr=${encodeURIComponent('wss://hub.test/announce')}`, 'tr=wss%3A%2F%2Fb.test%2F'),
      ['wss://hub.test/announce', 'wss://b.test', 'wss://c.test'], ['wss://c.test']],
    ['none configured', magnet('tr=wss%3A%2F%2Fa.test'), [], []]
  ]
  for (const [what, link, configured, expected] of cases) assert.deepEqual(net.addedTrackers(link, configured), expected, what)
})

test('a link cannot make the page fetch from web servers', () => {
  const cases = [
    [magnet('dn=x', 'ws=https%3A%2F%2Fseed.test%2Fx', 'tr=wss%3A%2F%2Fa.test', 'xs=https%3A%2F%2Fevil.test%2Ft.torrent', 'as=https%3A%2F%2Fx.test'),
      magnet('dn=x', 'tr=wss%3A%2F%2Fa.test')],
    [magnet('dn=ws'), magnet('dn=ws')]
  ]
  for (const [link, expected] of cases) assert.equal(net.withoutServerSources(link), expected)
})

// Timers run by hand: advance(ms) fires whatever falls due, in order (at
// most 1000). As in browsers, a wait past 2^31 - 1 ms fires at once.
function manualTimers () {
  let now = 0
  let next = 1
  const due = new Map()
  return {
    setTimeout (fn, ms) { due.set(next, { at: now + (ms > 2 ** 31 - 1 ? 1 : ms), fn }); return next++ },
    clearTimeout (id) { due.delete(id) },
    async advance (ms) {
      const end = now + ms
      for (let fired = 0; fired < 1000; fired++) {
        const [id, first] = [...due].sort((a, b) => a[1].at - b[1].at)[0] ?? []
        if (!first || first.at > end) break
        due.delete(id)
        now = first.at
        first.fn()
        await new Promise((resolve) => setImmediate(resolve))
      }
      now = end
    }
  }
}

test('fetched ICE servers join the configured ones, are fetched again before they run out, and go when they do', async () => {
  const configured = [{ urls: ['stun:hub.test:3478'] }]
  const turn = (n) => ({ urls: ['turn:hub.test:3478?transport=udp'], username: `u${n}`, credential: `c${n}` })
  // What the address answers on each fetch, in turn.
  const answers = [
    { iceServers: [turn(1), { urls: ['http://bad.test'] }], ttl: 100 },
    { iceServers: [turn(2)], ttl: 100 },
    'fail',
    'fail',
    'fail',
    { iceServers: [turn(3)] }
  ]
  const timers = manualTimers()
  const { fetch, asked } = fetchOf(() => {
    const next = answers.shift()
    if (next === 'fail') return new Response('', { status: 503 })
    return new Response(JSON.stringify(next))
  })
  const rtcConfig = { iceServers: configured }
  const keeper = ice.keepIceServersFresh({ url: 'https://hub.test/ice', configured, rtcConfig, fetch }, timers)
  await keeper.ready
  assert.deepEqual(rtcConfig.iceServers, [...configured, turn(1)])
  assert.deepEqual(asked[0].options.credentials, 'omit')
  await timers.advance(80000) // four fifths of the ttl
  assert.deepEqual(rtcConfig.iceServers, [...configured, turn(2)])
  await timers.advance(80000) // the next fetch fails: the last ones stay until their end
  assert.equal(asked.length, 3)
  assert.deepEqual(rtcConfig.iceServers, [...configured, turn(2)])
  await timers.advance(20000) // their end
  assert.deepEqual(rtcConfig.iceServers, configured)
  await timers.advance(RETRY_MS * 3) // two more failures, then an answer
  assert.equal(asked.length, 6)
  assert.deepEqual(rtcConfig.iceServers, [...configured, turn(3)])
  // No lifetime: kept, not asked again.
  await timers.advance(10 * 24 * 3600 * 1000)
  assert.equal(asked.length, 6)
  keeper.stop()
})

test('credentials that last for weeks are not asked for again at once', async () => {
  const timers = manualTimers()
  const { fetch, asked } = fetchOf(() => new Response(JSON.stringify({ iceServers: [TURN], ttl: 1e9 })))
  const rtcConfig = { iceServers: [] }
  const keeper = ice.keepIceServersFresh({ url: 'https://hub.test/ice', configured: [], rtcConfig, fetch }, timers)
  await keeper.ready
  await timers.advance(3600 * 1000)
  assert.equal(asked.length, 1)
  assert.deepEqual(rtcConfig.iceServers, [TURN])
  await timers.advance(ice.LONGEST_WAIT_MS)
  assert.equal(asked.length, 2)
  keeper.stop()
})
