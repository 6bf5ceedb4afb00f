// What the hub answers over HTTPS: the download page under its own content
// policy, network.json, clear errors for bad requests, its TLS certificate
// from files (renewed without a restart); and the secret in no answer and no
// log line.
import assert from 'node:assert/strict'
import { execFileSync, spawn } from 'node:child_process'
import { readFile, rename, writeFile } from 'node:fs/promises'
import https from 'node:https'
import { join } from 'node:path'
import { after, before, test } from 'node:test'
import WebSocket from 'ws'

import { loadConfig } from '../lib/config.mjs'
import { pagePolicy, widenConnect } from '../lib/policy.mjs'
import { Peer, randomId } from './peer.mjs'
import { HUB_DIR, PAGE_SOURCE, SECRET, get, makeCert, makePage, startHub, tempDir } from './support.mjs'

let h
before(async () => { h = await startHub() })
after(() => h?.hub.close())

const SOURCE_POLICY = pagePolicy(await readFile(PAGE_SOURCE, 'utf8'))

function fingerprint (certFile) {
  const out = execFileSync('openssl', ['x509', '-in', certFile, '-noout', '-fingerprint', '-sha256']).toString()
  return out.split('=')[1].trim()
}

function servedFingerprint (port, ca) {
  return new Promise((resolve, reject) => {
    const req = https.get({ host: '127.0.0.1', port, path: '/healthz', servername: 'localhost', ca, agent: false }, (res) => {
      resolve(res.socket.getPeerCertificate().fingerprint256)
      res.resume()
    })
    req.on('error', reject)
  })
}

test('the page comes with the download page\'s own policy, as a header and in its <meta>', async () => {
  const built = await readFile(join(h.config.pageDir, 'index.html'), 'utf8')
  for (const path of ['/', '/index.html']) {
    const res = await get(h.origin + path, { ca: h.ca })
    assert.equal(res.status, 200)
    assert.equal(res.headers['content-type'], 'text/html; charset=utf-8')
    // The hub's tracker and /ice are same-origin WebSocket and HTTPS
    // addresses the page's policy allows already: nothing is added.
    assert.equal(res.headers['content-security-policy'], SOURCE_POLICY)
    assert.equal(res.body, built)
  }
  const asset = await get(`${h.origin}/assets/download-T3ST.js`, { ca: h.ca })
  assert.equal(asset.status, 200)
  assert.equal(asset.headers['content-type'], 'text/javascript; charset=utf-8')
  assert.match(asset.headers['cache-control'], /immutable/)
})

test('connect-src is widened to exactly the tracker and ICE addresses the page could not reach yet', () => {
  const self = 'https://hub.example'
  const connectOf = (policy) => policy.split(';').map((d) => d.trim()).find((d) => d.startsWith('connect-src'))
  const cases = [
    { policy: SOURCE_POLICY, urls: ['wss://hub.example/announce', 'wss://other.example/announce', 'https://hub.example/ice'], connect: connectOf(SOURCE_POLICY) },
    // The page already reaches any https: address (its own network.json's iceServersUrl).
    { policy: SOURCE_POLICY, urls: ['https://ice.example:8443/ice'], connect: connectOf(SOURCE_POLICY) },
    { policy: "connect-src 'self' wss: ws:", urls: ['https://ice.example:8443/ice'], connect: "connect-src 'self' wss: ws: https://ice.example:8443" },
    { policy: "default-src 'self'; connect-src 'self'", urls: ['wss://hub.example/announce', 'wss://b.example/announce', 'https://hub.example/ice'], connect: "connect-src 'self' wss://hub.example wss://b.example" },
    { policy: "default-src 'self'", urls: ['https://hub.example/ice', 'wss://hub.example/announce'], connect: "connect-src 'self' wss://hub.example" },
    { policy: "connect-src 'none'; img-src 'self'", urls: ['https://hub.example/ice'], connect: 'connect-src https://hub.example' },
    { policy: 'connect-src https: ws:', urls: ['wss://b.example/announce', 'https://hub.example/ice', 'http://plain.example/x'], connect: 'connect-src https: ws: http://plain.example' }
  ]
  for (const { policy, urls, connect } of cases) {
    const widened = widenConnect(policy, urls, self)
    assert.equal(connectOf(widened), connect, policy)
    // Every other directive untouched.
    const others = (p) => p.split(';').map((d) => d.trim()).filter((d) => !d.startsWith('connect-src'))
    assert.deepEqual(others(widened), others(policy))
  }
})

test('network.json names the hub\'s tracker, STUN and /ice at the address it was reached by', async () => {
  const res = await get(`${h.origin}/network.json`, { ca: h.ca })
  assert.equal(res.status, 200)
  assert.equal(res.headers['cache-control'], 'no-store')
  assert.equal(res.headers['access-control-allow-origin'], '*')
  assert.deepEqual(res.json, {
    trackers: [`wss://localhost:${h.port}/announce`],
    iceServers: [{ urls: ['stun:localhost:3478'] }],
    iceServersUrl: `https://localhost:${h.port}/ice`
  })

  const other = await startHub({ publicOrigin: 'https://hub.example', trackers: ['wss://tracker.other.example/announce'], turn: { host: 'turn.example', port: 3479 } })
  try {
    const fixed = await get(`${other.origin}/network.json`, { ca: other.ca })
    assert.deepEqual(fixed.json, {
      trackers: ['wss://hub.example/announce', 'wss://tracker.other.example/announce'],
      iceServers: [{ urls: ['stun:turn.example:3479'] }],
      iceServersUrl: 'https://hub.example/ice'
    })
  } finally {
    await other.hub.close()
  }

  const noTurn = await startHub({ secret: null })
  try {
    const n = await get(`${noTurn.origin}/network.json`, { ca: noTurn.ca })
    assert.equal(n.json.iceServersUrl, undefined)
    const ice = await get(`${noTurn.origin}/ice`, { ca: noTurn.ca })
    assert.equal(ice.status, 404)
    assert.match(ice.json.error, /no TURN secret/)
  } finally {
    await noTurn.hub.close()
  }
})

test('bad requests get a clear error', async () => {
  const cases = [
    { path: '/ice', method: 'POST', status: 405, error: /POST is not served here/ },
    { path: '/network.json', method: 'DELETE', status: 405, error: /only GET and HEAD/ },
    { path: '/nothing-here', status: 404, error: /nothing at \/nothing-here/ },
    { path: '/assets/missing.js', status: 404, error: /nothing at/ },
    { path: '/ice', headers: { host: 'bad host!' }, status: 400, error: /no usable Host/ },
    { path: '/announce', status: 426, error: /WebSocket tracker/ }
  ]
  for (const c of cases) {
    const res = await get(h.origin + c.path, { ca: h.ca, method: c.method, headers: c.headers })
    assert.equal(res.status, c.status, `${c.method ?? 'GET'} ${c.path}`)
    assert.match(res.json.error, c.error)
  }
  const ws = new WebSocket(`wss://localhost:${h.port}/elsewhere`, { ca: h.ca })
  const refused = await new Promise((resolve) => ws.once('unexpected-response', (req, res) => resolve(res.statusCode)).once('error', () => resolve('error')))
  assert.equal(refused, 404)
})

test('the certificate comes from the configured files and a renewed one is served after reload', async () => {
  const h2 = await startHub()
  try {
    assert.equal(await servedFingerprint(h2.port, h2.ca), fingerprint(h2.tls.cert))
    const fresh = makeCert(await tempDir())
    await rename(fresh.cert, h2.tls.cert)
    await rename(fresh.key, h2.tls.key)
    await h2.hub.reload()
    const ca = await readFile(h2.tls.cert)
    assert.equal(await servedFingerprint(h2.port, ca), fingerprint(h2.tls.cert))
  } finally {
    await h2.hub.close()
  }
})

test('plain HTTP only when configured so, and the secret file must hold a real secret', async () => {
  const dir = await tempDir()
  const write = async (name, value) => { await writeFile(join(dir, name), typeof value === 'string' ? value : JSON.stringify(value)); return join(dir, name) }
  const secretFile = await write('secret', SECRET + '\n')
  const cases = [
    { config: {}, error: /tls.certFile and tls.keyFile are required/ },
    { config: { plainHttp: true, turn: { secretFile: await write('short', 'changeme\n') } }, error: /at least 16 characters/ },
    { config: { plainHttp: true, turn: { secretFile: join(dir, 'absent') } }, error: /cannot read the TURN secret file .*absent: ENOENT/ },
    { config: { plainHttp: true, trackers: ['https://not-a-ws.example'] }, error: /trackers must be/ },
    { config: { plainHttp: true, publicOrigin: 'https://hub.example/page' }, error: /bare origin/ },
    { config: { plainHttp: true, turn: { secretFile } }, ok: true }
  ]
  for (const c of cases) {
    const file = await write('config.json', c.config)
    if (c.ok) {
      const { config, secret } = await loadConfig({ file, env: {} })
      assert.equal(secret, SECRET)
      assert.equal(config.plainHttp, true)
    } else {
      await assert.rejects(loadConfig({ file, env: {} }), (err) => {
        assert.match(err.message, c.error)
        assert.ok(!err.message.includes('changeme'), 'the secret file\'s content is never quoted')
        return true
      })
    }
  }
  // The environment overrides the file.
  const file = await write('config.json', { turn: { secretFile } })
  const { config } = await loadConfig({ file, env: { PELLVANE_HUB_PLAIN_HTTP: '1', PELLVANE_HUB_PORT: '8080', PELLVANE_HUB_TRACKERS: 'wss://a.example/announce, wss://b.example/announce' } })
  assert.deepEqual([config.plainHttp, config.port, config.trackers], [true, 8080, ['wss://a.example/announce', 'wss://b.example/announce']])
})

test('the hub as started by its service: its log and answers never carry the secret', async () => {
  const dir = await tempDir()
  const tls = makeCert(dir)
  await writeFile(join(dir, 'secret'), SECRET + '\n')
  await writeFile(join(dir, 'config.json'), JSON.stringify({ host: '127.0.0.1', port: 0, pageDir: await makePage(dir), turn: { secretFile: join(dir, 'secret') } }))
  // Certificate paths from the environment, as the systemd unit gives them.
  const child = spawn(process.execPath, [join(HUB_DIR, 'server.mjs'), '--config', join(dir, 'config.json')], {
    env: { ...process.env, PELLVANE_HUB_TLS_CERT_FILE: tls.cert, PELLVANE_HUB_TLS_KEY_FILE: tls.key, DEBUG: '*' },
    stdio: ['ignore', 'pipe', 'pipe']
  })
  let log = ''
  child.stdout.on('data', (d) => { log += d })
  child.stderr.on('data', (d) => { log += d })
  const exited = new Promise((resolve) => child.once('exit', resolve))
  while (!/hub listening/.test(log)) await new Promise((resolve) => child.stdout.once('data', resolve))
  const { port } = JSON.parse(log.split('\n').find((l) => l.includes('hub listening')))
  const ca = await readFile(tls.cert)
  const origin = `https://localhost:${port}`

  const answers = []
  for (const [path, method] of [['/', 'GET'], ['/network.json', 'GET'], ['/ice', 'GET'], ['/ice', 'HEAD'], ['/ice', 'POST'], ['/healthz', 'GET'], ['/x?secret=1', 'GET']]) {
    answers.push((await get(origin + path, { ca, method })).body)
  }
  const peer = await Peer.open(`wss://localhost:${port}/announce`, { ca })
  peer.announce(randomId())
  peer.send('garbage')
  answers.push(JSON.stringify(await peer.next()), JSON.stringify(await peer.next()))
  await peer.close()

  child.kill('SIGTERM')
  assert.equal(await exited, 0)
  assert.match(log, /request refused/, 'the refused requests are logged')
  assert.ok(!log.includes(SECRET), 'no secret in the log')
  assert.ok(!answers.join('\n').includes(SECRET), 'no secret in any answer')
})
