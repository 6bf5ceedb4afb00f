// The hub: one HTTP(S) server for the download page, its network.json, the
// TURN credentials at /ice, /healthz and the WebSocket tracker at /announce;
// optionally in front of it, on the same port, the hand-off of TURN-over-TLS
// connections to coturn.
import http from 'node:http'
import https from 'node:https'
import net from 'node:net'
import { readFile, readdir } from 'node:fs/promises'
import { extname, join } from 'node:path'

import { pagePolicy, widenConnect, withPolicy } from './policy.mjs'
import { serverName } from './sni.mjs'
import { createTracker, dropEmptySwarms, trackerCounts } from './tracker.mjs'
import { mintCredential, stunUrls, turnUrls } from './turn.mjs'

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.ico': 'image/x-icon',
  '.txt': 'text/plain; charset=utf-8'
}
const HOST_RE = /^(?:[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?(?:\.[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?)*|\[[0-9a-f:.]+\])(?::\d{1,5})?$/i
const SNI_WAIT_MS = 10_000
const SNI_MAX_BYTES = 16 * 1024 + 5

// The built download page, read once: index.html and its assets/.
export async function loadPage (dir) {
  let html
  try {
    html = await readFile(join(dir, 'index.html'), 'utf8')
  } catch (err) {
    throw new Error(`no download page in ${dir} (${err.code}): build it with node web/download/build.mjs`)
  }
  const policy = pagePolicy(html)
  const assets = new Map()
  let names = []
  try { names = await readdir(join(dir, 'assets')) } catch {}
  for (const name of names) {
    if (!/^[\w.-]+$/.test(name)) continue
    assets.set(`/assets/${name}`, { body: await readFile(join(dir, 'assets', name)), type: TYPES[extname(name)] ?? 'application/octet-stream' })
  }
  return { html, policy, assets }
}

export function jsonLogger (stream = process.stdout) {
  // A log reader that went away must not take the hub with it.
  stream.on('error', () => {})
  return (level, msg, fields = {}) => {
    stream.write(JSON.stringify({ time: new Date().toISOString(), level, msg, ...fields }) + '\n')
  }
}

export async function createHub ({ config, secret, tlsFiles = null, log = jsonLogger() }) {
  const started = Date.now()
  let page = await loadPage(config.pageDir)
  const tracker = createTracker({
    announceIntervalSeconds: config.announceIntervalSeconds,
    trustProxy: config.trustProxy,
    maxPayload: config.maxMessageBytes,
    log
  })
  const tls = !config.plainHttp
  const sockets = new Set()
  let boundPort = config.port

  // Where the page, the tracker and /ice are reached from outside: the
  // configured origin, else the address this request was sent to.
  function base (req) {
    if (config.publicOrigin) return new URL(config.publicOrigin)
    const host = req.headers.host
    if (!host || !HOST_RE.test(host)) return null
    return new URL(`${tls ? 'https' : 'http'}://${host}`)
  }

  function network (b) {
    const own = `${b.protocol === 'https:' ? 'wss' : 'ws'}://${b.host}/announce`
    const host = config.turn.host ?? b.hostname.replace(/^\[|\]$/g, '')
    const out = {
      trackers: [...new Set([own, ...config.trackers])],
      iceServers: [{ urls: config.stunUrls ?? stunUrls({ host, port: config.turn.port }) }]
    }
    if (secret) out.iceServersUrl = `${b.origin}/ice`
    return out
  }

  function ice (b) {
    const t = config.turn
    const host = t.host ?? b.hostname.replace(/^\[|\]$/g, '')
    const split = config.turnTlsSplit
    const urls = t.urls ?? turnUrls({
      host,
      port: t.port,
      tlsHost: t.tlsHost ?? split?.serverName ?? host,
      tlsPort: t.tlsPort ?? (split ? boundPort : 5349)
    })
    const { username, credential } = mintCredential(secret, t.ttlSeconds)
    return {
      iceServers: [
        { urls, username, credential },
        { urls: config.stunUrls ?? stunUrls({ host, port: t.port }) }
      ],
      ttl: t.ttlSeconds
    }
  }

  const common = {
    'X-Content-Type-Options': 'nosniff',
    'Referrer-Policy': 'no-referrer',
    ...(tls ? { 'Strict-Transport-Security': 'max-age=31536000' } : {})
  }

  function send (req, res, status, headers, body) {
    res.writeHead(status, { ...common, ...headers, 'Content-Length': Buffer.byteLength(body) })
    res.end(req.method === 'HEAD' ? undefined : body)
    if (status >= 400) log('info', 'request refused', { status, method: req.method, path: req.url.slice(0, 200) })
  }
  function sendJson (req, res, status, value, extra = {}) {
    send(req, res, status, { 'Content-Type': 'application/json', 'Cache-Control': 'no-store', ...extra }, JSON.stringify(value) + '\n')
  }
  const fail = (req, res, status, error, extra) => sendJson(req, res, status, { error }, extra)

  function onRequest (req, res) {
    let path
    try {
      path = new URL(req.url, 'http://x').pathname
    } catch {
      return fail(req, res, 400, 'malformed request address')
    }
    if (req.method !== 'GET' && req.method !== 'HEAD') {
      return fail(req, res, 405, `${req.method} is not served here: only GET and HEAD`, { Allow: 'GET, HEAD' })
    }
    if (path === '/healthz') {
      const counts = trackerCounts(tracker)
      return sendJson(req, res, 200, { status: 'ok', uptimeSeconds: Math.floor((Date.now() - started) / 1000), ...counts, sockets: sockets.size })
    }
    if (path === '/announce') {
      return fail(req, res, 426, 'this is the WebSocket tracker: connect with a WebSocket', { Upgrade: 'websocket', Connection: 'Upgrade' })
    }
    const asset = page.assets.get(path)
    if (asset) {
      return send(req, res, 200, { 'Content-Type': asset.type, 'Cache-Control': 'public, max-age=31536000, immutable' }, asset.body)
    }
    if (path !== '/' && path !== '/index.html' && path !== '/network.json' && path !== '/ice') {
      return fail(req, res, 404, `nothing at ${path.slice(0, 100)}`)
    }
    const b = base(req)
    if (!b) return fail(req, res, 400, 'the request has no usable Host header')
    const cors = { 'Access-Control-Allow-Origin': '*' }
    if (path === '/network.json') return sendJson(req, res, 200, network(b), cors)
    if (path === '/ice') {
      if (!secret) return fail(req, res, 404, 'this hub relays no traffic: it has no TURN secret configured', cors)
      return sendJson(req, res, 200, ice(b), cors)
    }
    const n = network(b)
    const policy = widenConnect(page.policy, [...n.trackers, ...(n.iceServersUrl ? [n.iceServersUrl] : []), `${b.origin}/network.json`], b.origin)
    return send(req, res, 200, {
      'Content-Type': TYPES['.html'],
      'Cache-Control': 'no-cache',
      'Content-Security-Policy': policy
    }, withPolicy(page.html, policy))
  }

  function onUpgrade (req, socket, head) {
    let path = ''
    try { path = new URL(req.url, 'http://x').pathname } catch {}
    if (path !== '/announce') {
      log('info', 'upgrade refused', { path: req.url.slice(0, 200) })
      socket.end('HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Type: application/json\r\n\r\n{"error":"the tracker is at /announce"}\n')
      return
    }
    tracker.ws.handleUpgrade(req, socket, head, (ws) => {
      sockets.add(ws)
      ws.once('close', () => sockets.delete(ws))
      tracker.ws.emit('connection', ws, req)
    })
  }

  let tlsOptions = null
  async function readTls () {
    const [key, cert] = await Promise.all([readFile(tlsFiles?.keyFile ?? config.tls.keyFile), readFile(tlsFiles?.certFile ?? config.tls.certFile)])
    return { key, cert }
  }
  if (tls) tlsOptions = await readTls()
  const server = tls ? https.createServer({ ...tlsOptions, minVersion: 'TLSv1.2' }, onRequest) : http.createServer(onRequest)
  server.on('upgrade', onUpgrade)
  server.on('clientError', (err, socket) => {
    if (socket.writable && err.code !== 'ECONNRESET') socket.end('HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n')
    else socket.destroy()
  })
  server.on('tlsClientError', () => {})

  // With a TURN name on the hub's port, each connection's ClientHello says
  // which of the two it is for; coturn gets the bytes untouched.
  let front = null
  const split = config.turnTlsSplit
  if (split) {
    const [, bhost, bport] = /^\[?(.*?)\]?:(\d+)$/.exec(split.backend)
    const want = split.serverName.toLowerCase()
    front = net.createServer((sock) => {
      let buf = Buffer.alloc(0)
      const timer = setTimeout(() => sock.destroy(), SNI_WAIT_MS)
      sock.on('error', () => {})
      const onData = (d) => {
        buf = Buffer.concat([buf, d])
        const name = serverName(buf)
        if (name === undefined && buf.length < SNI_MAX_BYTES) return
        clearTimeout(timer)
        sock.removeListener('data', onData)
        sock.pause()
        if (name === want) {
          const relay = net.connect(Number(bport), bhost, () => {
            relay.write(buf)
            sock.pipe(relay).pipe(sock)
            sock.resume()
          })
          relay.on('error', () => sock.destroy())
          sock.on('close', () => relay.destroy())
        } else {
          sock.unshift(buf)
          server.emit('connection', sock)
        }
      }
      sock.on('data', onData)
    })
  }

  const sweep = setInterval(() => dropEmptySwarms(tracker), 60_000)
  sweep.unref()

  return {
    server,
    tracker,
    // Certificate files renewed, page rebuilt: read both again.
    async reload () {
      if (tls) server.setSecureContext({ ...(await readTls()), minVersion: 'TLSv1.2' })
      page = await loadPage(config.pageDir)
    },
    listen (port = config.port, host = config.host) {
      const outer = front ?? server
      return new Promise((resolve, reject) => {
        outer.once('error', reject)
        outer.listen(port, host, () => {
          outer.removeListener('error', reject)
          boundPort = outer.address().port
          resolve(outer.address())
        })
      })
    },
    async close () {
      clearInterval(sweep)
      await new Promise((resolve) => tracker.close(resolve))
      for (const ws of sockets) ws.terminate()
      front?.close()
      server.closeAllConnections?.()
      await new Promise((resolve) => server.close(() => resolve()))
    }
  }
}
