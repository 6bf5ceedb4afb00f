// Local stand-ins for the outside world, all on 127.0.0.1: a static web
// server, a WebSocket tracker, a STUN server and a request recorder.
import { createSocket } from 'node:dgram'
import { createServer } from 'node:http'
import { readFile } from 'node:fs/promises'
import { extname, join, normalize } from 'node:path'
import { importTrackerServer, WebSocketServer } from './deps.mjs'

const MIME = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.mjs': 'text/javascript',
  '.css': 'text/css',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
  '.json': 'application/json'
}

function listen (server) {
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server.address().port)))
}

function closeServer (server) {
  server.closeAllConnections?.()
  return new Promise((resolve) => server.close(() => resolve()))
}

// Serves a folder; `pages` maps extra paths to { type, body } answers. Every
// request is recorded in `requests`.
export async function startStaticServer (root, { pages = {} } = {}) {
  const requests = []
  const server = createServer(async (req, res) => {
    requests.push({ method: req.method, url: req.url, origin: req.headers.origin })
    const path = new URL(req.url, 'http://x').pathname
    if (pages[path]) {
      res.writeHead(200, { 'Content-Type': pages[path].type ?? 'text/html; charset=utf-8', 'Cache-Control': 'no-store' })
      res.end(pages[path].body)
      return
    }
    if (!root) {
      res.writeHead(404).end()
      return
    }
    const rel = normalize(decodeURIComponent(path.endsWith('/') ? path + 'index.html' : path))
    if (rel.includes('..')) {
      res.writeHead(403).end()
      return
    }
    try {
      const body = await readFile(join(root, rel))
      res.writeHead(200, { 'Content-Type': MIME[extname(rel)] ?? 'application/octet-stream', 'Cache-Control': 'no-store' })
      res.end(body)
    } catch {
      res.writeHead(404).end()
    }
  })
  const port = await listen(server)
  return { origin: `http://127.0.0.1:${port}`, port, requests, stop: () => closeServer(server) }
}

// A WebSocket tracker. Its clients announce again every 10 s (a fifth of the
// interval, for WebSocket clients) rather than every 2 minutes: a peer
// connection that a busy machine lets fail is then tried again well within a
// receiver's wait. `log` records what each announce carried, for failures.
// `port` starts it again where an earlier one was; crash() ends it as a
// failing tracker would, dropping every client's connection at once.
export async function startTracker ({ port = 0 } = {}) {
  const Server = await importTrackerServer()
  const tracker = new Server({ udp: false, http: false, ws: true, stats: false, interval: 50000 })
  const log = []
  const started = Date.now()
  const record = (entry) => {
    log.push({ ms: Date.now() - started, ...entry })
    if (log.length > 200) log.shift()
  }
  for (const event of ['start', 'update', 'complete', 'stop']) {
    tracker.on(event, (peerId, params) => record({
      event, peer: String(peerId).slice(-8), offers: params?.offers?.length ?? 0, answer: Boolean(params?.answer)
    }))
  }
  tracker.on('warning', (err) => record({ warning: err.message }))
  tracker.on('error', (err) => record({ error: err.message }))
  const sockets = new Set()
  tracker.ws.on('connection', (socket) => {
    sockets.add(socket)
    socket.once('close', () => sockets.delete(socket))
  })
  await new Promise((resolve) => tracker.listen(port, '127.0.0.1', resolve))
  return {
    url: `ws://127.0.0.1:${tracker.ws.address().port}`,
    port: tracker.ws.address().port,
    tracker,
    log,
    stop: () => new Promise((resolve) => tracker.close(resolve)),
    crash: () => {
      for (const socket of sockets) socket.terminate()
      return new Promise((resolve) => tracker.close(resolve))
    }
  }
}

// A WebSocket server that accepts and answers "pong" to every message.
export async function startWebSocketServer () {
  const http = createServer((req, res) => res.writeHead(426).end())
  const wss = new WebSocketServer({ server: http })
  let connections = 0
  wss.on('connection', (socket) => {
    connections++
    socket.on('message', () => socket.send('pong'))
  })
  const port = await listen(http)
  return {
    url: `ws://127.0.0.1:${port}`,
    get connections () { return connections },
    stop: async () => {
      for (const client of wss.clients) client.terminate()
      wss.close()
      await closeServer(http)
    }
  }
}

// A minimal STUN server (RFC 5389): answers every Binding Request with the
// sender's address in XOR-MAPPED-ADDRESS, so that an engine that hides its
// host candidates still gathers a usable server-reflexive one on loopback.
export async function startStunServer () {
  const socket = createSocket('udp4')
  let answered = 0
  socket.on('message', (msg, rinfo) => {
    if (msg.length < 20 || msg.readUInt16BE(0) !== 0x0001 || msg.readUInt32BE(4) !== 0x2112a442) return
    const response = Buffer.alloc(32)
    response.writeUInt16BE(0x0101, 0) // Binding Success Response
    response.writeUInt16BE(12, 2)
    msg.copy(response, 4, 4, 20) // magic cookie and transaction id
    response.writeUInt16BE(0x0020, 20) // XOR-MAPPED-ADDRESS
    response.writeUInt16BE(8, 22)
    response.writeUInt8(0, 24)
    response.writeUInt8(0x01, 25) // IPv4
    response.writeUInt16BE(rinfo.port ^ 0x2112, 26)
    const ip = rinfo.address.split('.').reduce((a, o) => ((a << 8) | Number(o)) >>> 0, 0)
    response.writeUInt32BE((ip ^ 0x2112a442) >>> 0, 28)
    socket.send(response, rinfo.port, rinfo.address)
    answered++
  })
  await new Promise((resolve) => socket.bind(0, '127.0.0.1', resolve))
  return {
    url: `stun:127.0.0.1:${socket.address().port}`,
    get answered () { return answered },
    stop: () => new Promise((resolve) => socket.close(resolve))
  }
}
