// Shared pieces of the hub's tests: certificates made by openssl, a page
// folder holding the download page's real index.html, a hub started in this
// process with its log captured, coturn started from the shipped config.
import { execFileSync, spawn } from 'node:child_process'
import { copyFile, mkdir, mkdtemp, readFile, writeFile } from 'node:fs/promises'
import https from 'node:https'
import http from 'node:http'
import net from 'node:net'
import { tmpdir } from 'node:os'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { Writable } from 'node:stream'

import { createHub, jsonLogger } from '../lib/hub.mjs'
import { DEFAULTS } from '../lib/config.mjs'
import { TurnSession } from './stun.mjs'

export const HUB_DIR = join(dirname(fileURLToPath(import.meta.url)), '..')
export const PAGE_SOURCE = join(HUB_DIR, '../web/download/src/index.html')
export const SECRET = 'test-secret-' + Math.random().toString(36).slice(2) + 'Zq7'

export async function tempDir () {
  return mkdtemp(join(tmpdir(), 'pellvane-hub-'))
}

// A self-signed certificate (its own CA) for the loopback names the tests use.
export function makeCert (dir, names = ['localhost', 'turn.test']) {
  const key = join(dir, 'key.pem')
  const cert = join(dir, 'cert.pem')
  const san = [...names.map((n) => `DNS:${n}`), 'IP:127.0.0.1'].join(',')
  execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes',
    '-keyout', key, '-out', cert, '-days', '2', '-subj', '/CN=localhost', '-addext', `subjectAltName=${san}`], { stdio: 'ignore' })
  return { key, cert }
}

// The page as the build leaves it: index.html (its policy untouched) and
// assets/ beside it.
export async function makePage (dir) {
  const page = join(dir, 'page')
  await mkdir(join(page, 'assets'), { recursive: true })
  const html = (await readFile(PAGE_SOURCE, 'utf8')).replace('@@SCRIPT@@', 'download-T3ST.js').replace('@@STYLE@@', 'style-T3ST.css')
  await writeFile(join(page, 'index.html'), html)
  await writeFile(join(page, 'assets/download-T3ST.js'), 'export {}\n')
  await writeFile(join(page, 'assets/style-T3ST.css'), 'body{}\n')
  return page
}

export function logCapture () {
  const lines = []
  const stream = new Writable({ write (chunk, _, cb) { lines.push(...chunk.toString().split('\n').filter(Boolean)); cb() } })
  return { lines, text: () => lines.join('\n'), log: jsonLogger(stream) }
}

// A hub in this process over TLS on a loopback port.
export async function startHub (overrides = {}, { dir, tls } = {}) {
  dir ??= await tempDir()
  tls ??= makeCert(dir)
  const config = {
    ...DEFAULTS,
    host: '127.0.0.1',
    port: 0,
    pageDir: await makePage(dir),
    tls: { certFile: tls.cert, keyFile: tls.key },
    ...overrides,
    turn: { ...DEFAULTS.turn, ...overrides.turn }
  }
  const capture = logCapture()
  const hub = await createHub({ config, secret: 'secret' in overrides ? overrides.secret : SECRET, log: capture.log })
  const { port } = await hub.listen()
  const ca = await readFile(tls.cert)
  return { hub, port, ca, dir, tls, config, capture, origin: `https://localhost:${port}` }
}

export function get (url, { ca, method = 'GET', headers = {}, servername } = {}) {
  const u = new URL(url)
  const mod = u.protocol === 'https:' ? https : http
  return new Promise((resolve, reject) => {
    const req = mod.request(u, { method, headers, ca, servername: servername ?? u.hostname, agent: false }, (res) => {
      const chunks = []
      res.on('data', (c) => chunks.push(c))
      res.on('end', () => {
        const body = Buffer.concat(chunks).toString()
        let json
        try { json = JSON.parse(body) } catch {}
        resolve({ status: res.statusCode, headers: res.headers, body, json })
      })
    })
    req.on('error', reject)
    req.end()
  })
}

export function freePort () {
  return new Promise((resolve) => {
    const s = net.createServer().listen(0, '127.0.0.1', () => {
      const { port } = s.address()
      s.close(() => resolve(port))
    })
  })
}

// coturn with the shipped turnserver.conf, its placeholders filled as the
// install fills them; only where it listens and logs is changed for loopback.
const LOCAL_KEYS = new Set(['listening-port', 'tls-listening-port', 'cert', 'pkey', 'syslog', 'simple-log', 'min-port', 'max-port'])
export async function startCoturn ({ dir, tls, secret = SECRET }) {
  const shipped = await readFile(join(HUB_DIR, 'turnserver.conf'), 'utf8')
  const port = await freePort()
  const tlsPort = await freePort()
  const kept = shipped.split('\n').filter((line) => !LOCAL_KEYS.has(line.split('=')[0].trim()))
  const conf = kept.join('\n').replace('@TURN_SECRET@', secret).replace('@REALM@', 'hub.test') + [
    '',
    'listening-ip=127.0.0.1',
    'relay-ip=127.0.0.1',
    `listening-port=${port}`,
    `tls-listening-port=${tlsPort}`,
    'min-port=40000',
    'max-port=40100',
    `cert=${tls.cert}`,
    `pkey=${tls.key}`,
    `log-file=${join(dir, 'turn.log')}`,
    'no-stdout-log',
    `pidfile=${join(dir, 'turn.pid')}`,
    ''
  ].join('\n')
  const confFile = join(dir, 'turnserver.conf')
  await writeFile(confFile, conf)
  const child = spawn('turnserver', ['-c', confFile], { stdio: 'ignore' })
  const exited = new Promise((resolve) => child.once('exit', resolve))
  // Ready once it answers a binding request.
  for (;;) {
    const s = TurnSession.udp(port)
    const answer = await Promise.race([s.binding(), new Promise((resolve) => setTimeout(resolve, 200)), exited.then(() => 'exited')])
    s.close()
    if (answer === 'exited') throw new Error(`turnserver exited: ${await readFile(join(dir, 'turn.log'), 'utf8').catch(() => '')}`)
    if (answer?.ok) break
  }
  return { port, tlsPort, confFile, stop: () => { child.kill(); return exited } }
}

export { copyFile }
