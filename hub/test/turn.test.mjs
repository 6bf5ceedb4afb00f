// TURN credentials: minted in the TURN REST scheme, checked by an HMAC made
// apart from the hub (openssl) and by a real coturn running the shipped
// configuration with the same secret.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import tls from 'node:tls'
import { after, before, test } from 'node:test'

import { mintCredential } from '../lib/turn.mjs'
import { SECRET, get, startCoturn, startHub } from './support.mjs'
import { TurnSession } from './stun.mjs'

const opensslHmac = (secret, text) =>
  execFileSync('openssl', ['dgst', '-sha1', '-hmac', secret, '-binary'], { input: text }).toString('base64')

let h, turn
before(async () => {
  h = await startHub()
  turn = await startCoturn({ dir: h.dir, tls: h.tls })
  // The hub's TLS port now fronts coturn's TLS listener for the TURN name.
  await h.hub.close()
  h = await startHub({ turnTlsSplit: { serverName: 'turn.test', backend: `127.0.0.1:${turn.tlsPort}` }, turn: { host: 'localhost', port: turn.port } }, h)
})
after(async () => {
  await h?.hub.close()
  await turn?.stop()
})

test('a minted credential names its expiry and is the HMAC-SHA1 of the name under the secret', () => {
  const now = Date.UTC(2030, 0, 1, 12, 0, 0)
  for (const ttl of [60, 3600, 86400]) {
    const c = mintCredential(SECRET, ttl, now)
    assert.equal(c.username, `${now / 1000 + ttl}:pellvane`)
    assert.equal(c.credential, opensslHmac(SECRET, c.username))
    assert.notEqual(c.credential, opensslHmac(SECRET + 'x', c.username))
  }
})

test('/ice answers TURN over UDP, TCP and TLS on 443 with a credential valid for ttl, and STUN', async () => {
  const before = Math.floor(Date.now() / 1000)
  const { status, headers, json } = await get(`${h.origin}/ice`, { ca: h.ca })
  const after = Math.floor(Date.now() / 1000)
  assert.equal(status, 200)
  assert.equal(headers['cache-control'], 'no-store')
  const [relay, stun] = json.iceServers
  assert.deepEqual(relay.urls, [
    `turn:localhost:${turn.port}?transport=udp`,
    `turn:localhost:${turn.port}?transport=tcp`,
    `turns:turn.test:${h.port}?transport=tcp`
  ])
  assert.deepEqual(stun, { urls: [`stun:localhost:${turn.port}`] })
  assert.equal(json.ttl, h.config.turn.ttlSeconds)
  const [expiry, user] = relay.username.split(':')
  assert.equal(user, 'pellvane')
  assert.ok(Number(expiry) >= before + json.ttl && Number(expiry) <= after + json.ttl, `expiry ${expiry}`)
  assert.equal(relay.credential, opensslHmac(SECRET, relay.username))
})

test('coturn with the shipped configuration takes a fresh credential and refuses an expired or forged one', async () => {
  const cases = [
    { name: 'fresh, from /ice', cred: async () => (await get(`${h.origin}/ice`, { ca: h.ca })).json.iceServers[0], ok: true },
    { name: 'expired a minute ago', cred: () => mintCredential(SECRET, -60), ok: false },
    { name: 'signed with another secret', cred: () => mintCredential(SECRET + 'x', 3600), ok: false },
    { name: 'expiry moved on after signing', cred: () => { const c = mintCredential(SECRET, 60); return { ...c, username: c.username.replace(/^\d+/, (n) => String(Number(n) + 86400)) } }, ok: false }
  ]
  for (const c of cases) {
    const { username, credential } = await c.cred()
    const s = TurnSession.udp(turn.port)
    const answer = await s.allocate(username, credential)
    s.close()
    if (c.ok) assert.ok(answer.ok, `${c.name}: allocated (error ${answer.error})`)
    else assert.equal(answer.error, 401, `${c.name}: refused as unauthorised`)
  }
})

test('coturn relays only to public addresses: private, loopback and link-local peers are refused', async () => {
  const { username, credential } = mintCredential(SECRET, 600)
  const s = TurnSession.udp(turn.port)
  assert.ok((await s.allocate(username, credential)).ok)
  const cases = [
    ['203.0.113.7', true], // a documentation address: public as far as coturn knows
    ['10.1.2.3', false],
    ['172.16.0.9', false],
    ['192.168.1.1', false],
    ['127.0.0.1', false],
    ['169.254.169.254', false], // cloud metadata
    ['100.64.0.1', false]
  ]
  for (const [ip, allowed] of cases) {
    const answer = await s.createPermission(ip)
    if (allowed) assert.ok(answer.ok, `${ip}: permitted (error ${answer.error})`)
    else assert.equal(answer.error, 403, `${ip}: forbidden`)
  }
  s.close()
})

test('TURN over TLS reaches coturn through the hub\'s own port by the TURN name; other names get the hub', async () => {
  const socket = tls.connect({ host: '127.0.0.1', port: h.port, servername: 'turn.test', ca: h.ca })
  await new Promise((resolve, reject) => socket.once('secureConnect', resolve).once('error', reject))
  const s = TurnSession.stream(socket)
  const { username, credential } = (await get(`${h.origin}/ice`, { ca: h.ca })).json.iceServers[0]
  const answer = await s.allocate(username, credential)
  s.close()
  assert.ok(answer.ok, `allocated over TLS through the hub (error ${answer.error})`)

  const health = await get(`https://localhost:${h.port}/healthz`, { ca: h.ca })
  assert.equal(health.json.status, 'ok')
})
