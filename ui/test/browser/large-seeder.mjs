// Large shares for the download page's tests and benchmarks, made quickly:
// the data is written to disk and hashed in node, and a plain WebTorrent page
// in a browser of its own seeds it straight from that file (no hashing in the
// page, no copy in its memory).
import { createHash, createCipheriv, pbkdf2Sync, randomBytes } from 'node:crypto'
import { createReadStream } from 'node:fs'
import { mkdtemp, open, readFile, readdir, rm } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { createServer } from 'node:http'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { chromium } from 'playwright-core'
import { CHROMIUM_ARGS } from './harness.mjs'
import { PACKAGE_MAGIC, PBKDF2_ITERATIONS } from '../../src/shared/package.js'

const here = dirname(fileURLToPath(import.meta.url))
const WRITE_CHUNK = 16 * 1024 * 1024

// Writes `size` random bytes to `path`; returns their SHA-256 (hex).
export async function randomFile (path, size) {
  const file = await open(path, 'w')
  const sha = createHash('sha256')
  try {
    for (let at = 0; at < size; at += WRITE_CHUNK) {
      const chunk = randomBytes(Math.min(WRITE_CHUNK, size - at))
      sha.update(chunk)
      await file.write(chunk)
    }
  } finally {
    await file.close()
  }
  return sha.digest('hex')
}

// A password package of one file `name` with `size` random bytes, sealed as
// the program's writer seals one, written to `path` as a stream. Returns the
// SHA-256 of the file inside.
export async function randomPackage (path, { name, size, password }) {
  const salt = randomBytes(16)
  const iv = randomBytes(12)
  const key = pbkdf2Sync(Buffer.from(password, 'utf8'), salt, PBKDF2_ITERATIONS, 32, 'sha256')
  const cipher = createCipheriv('aes-256-gcm', key, iv)
  const manifest = Buffer.from(JSON.stringify({ files: [{ name, type: 'application/octet-stream', size }] }))
  const length = Buffer.alloc(4)
  length.writeUInt32LE(manifest.length)
  const file = await open(path, 'w')
  const sha = createHash('sha256')
  try {
    await file.write(Buffer.concat([Buffer.from(PACKAGE_MAGIC), salt, iv, cipher.update(Buffer.concat([length, manifest]))]))
    for (let at = 0; at < size; at += WRITE_CHUNK) {
      const chunk = randomBytes(Math.min(WRITE_CHUNK, size - at))
      sha.update(chunk)
      await file.write(cipher.update(chunk))
    }
    await file.write(Buffer.concat([cipher.final(), cipher.getAuthTag()]))
  } finally {
    await file.close()
  }
  return sha.digest('hex')
}

// Flips one byte of a file in place.
export async function flipByte (path, at) {
  const file = await open(path, 'r+')
  try {
    const one = Buffer.alloc(1)
    await file.read(one, 0, 1, at)
    one[0] ^= 0xff
    await file.write(one, 0, 1, at)
  } finally {
    await file.close()
  }
}

// Just enough bencoding for a torrent file: byte strings, integers, lists and
// dictionaries (keys sorted as the format requires).
export function bencode (value) {
  if (Buffer.isBuffer(value)) return Buffer.concat([Buffer.from(`${value.length}:`), value])
  if (typeof value === 'string') return bencode(Buffer.from(value))
  if (Number.isInteger(value)) return Buffer.from(`i${value}e`)
  if (Array.isArray(value)) return Buffer.concat([Buffer.from('l'), ...value.map(bencode), Buffer.from('e')])
  const keys = Object.keys(value).sort()
  return Buffer.concat([Buffer.from('d'), ...keys.flatMap((k) => [bencode(k), bencode(value[k])]), Buffer.from('e')])
}

// The torrent of one file on disk, shared under `name`.
export async function torrentOf (path, name, { pieceLength = 1024 * 1024, tracker }) {
  const pieces = []
  let piece = []
  let inPiece = 0
  let length = 0
  for await (const chunk of createReadStream(path, { highWaterMark: pieceLength })) {
    let at = 0
    while (at < chunk.length) {
      const take = Math.min(pieceLength - inPiece, chunk.length - at)
      piece.push(chunk.subarray(at, at + take))
      inPiece += take
      at += take
      if (inPiece === pieceLength) {
        pieces.push(createHash('sha1').update(Buffer.concat(piece)).digest())
        piece = []
        inPiece = 0
      }
    }
    length += chunk.length
  }
  if (inPiece) pieces.push(createHash('sha1').update(Buffer.concat(piece)).digest())
  return bencode({ announce: tracker, info: { length, name, 'piece length': pieceLength, pieces: Buffer.concat(pieces) } })
}

// A seeder page's store: pieces come from the test's file through the server
// (./data), a request each: nothing to hash, little held.
export const FETCH_STORE = `class FetchStore {
  constructor (chunkLength) { this.chunkLength = chunkLength }
  put (index, buf, cb) { queueMicrotask(() => cb(null)) }
  get (index, opts, cb) {
    if (typeof opts === 'function') { cb = opts; opts = null }
    const at = index * this.chunkLength + (opts?.offset || 0)
    fetch('./data?at=' + at + '&length=' + (opts?.length || this.chunkLength))
      .then((res) => res.arrayBuffer()).then((b) => cb(null, new Uint8Array(b)), cb)
  }
  close (cb) { queueMicrotask(() => cb?.(null)) }
  destroy (cb) { queueMicrotask(() => cb?.(null)) }
}`

const SEEDER_PAGE = `<!doctype html><script type="module">
import WebTorrent from './engine.js'
${FETCH_STORE}
window.seed = async (tracker) => {
  const client = new WebTorrent()
  const torrentFile = new Uint8Array(await (await fetch('./share.torrent')).arrayBuffer())
  return new Promise((resolve, reject) => {
    client.on('error', reject)
    const torrent = client.add(torrentFile, { store: FetchStore, skipVerify: true, announce: [tracker] })
    torrent.on('ready', () => resolve(torrent.magnetURI))
  })
}
</script>`

// Seeds the file at `path` as `name` from a browser of its own; returns
// { magnet, stop }.
export async function startLargeSeeder ({ path, name, tracker }) {
  const engine = await readFile(join(here, '../../node_modules/webtorrent/dist/webtorrent.min.js'))
  const torrentFile = await torrentOf(path, name, { tracker })
  const data = await open(path, 'r')
  const server = createServer(async (req, res) => {
    const url = new URL(req.url, 'http://x')
    if (url.pathname === '/engine.js') return res.writeHead(200, { 'Content-Type': 'text/javascript' }).end(engine)
    if (url.pathname === '/share.torrent') return res.writeHead(200).end(torrentFile)
    if (url.pathname === '/data') {
      const length = Number(url.searchParams.get('length'))
      const buf = Buffer.alloc(length)
      const { bytesRead } = await data.read(buf, 0, length, Number(url.searchParams.get('at')))
      return res.writeHead(200).end(buf.subarray(0, bytesRead))
    }
    res.writeHead(200, { 'Content-Type': 'text/html' }).end(SEEDER_PAGE)
  })
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: CHROMIUM_ARGS, headless: true })
  const context = await browser.newContext({ permissions: ['microphone'] })
  const page = await context.newPage()
  await page.goto(`http://127.0.0.1:${server.address().port}/`)
  await page.waitForFunction(() => typeof window.seed === 'function')
  const magnet = await page.evaluate((url) => window.seed(url), tracker)
  return {
    magnet,
    async stop () {
      await browser.close().catch(() => {})
      server.closeAllConnections?.()
      server.close()
      await data.close()
    }
  }
}

// A receiving browser with a profile on disk, as people have: in the
// off-the-record contexts that tests usually open, the browser keeps the
// private file system in its own memory. memory() is the proportional set
// size (MiB) of the browser and all its child processes.
export async function launchReceiver ({ announce } = {}) {
  const dir = await mkdtemp(join(tmpdir(), 'pellvane-receiver-'))
  const context = await chromium.launchPersistentContext(dir, {
    executablePath: '/usr/bin/chromium', args: CHROMIUM_ARGS, headless: true, acceptDownloads: true, permissions: ['microphone']
  })
  if (announce) await context.addInitScript((url) => { globalThis.WEBTORRENT_ANNOUNCE = [url] }, announce)
  const pid = await browserPid(dir)
  return {
    context,
    page: context.pages()[0] ?? await context.newPage(),
    memory: () => treeMemory(pid),
    async close () {
      await context.close().catch(() => {})
      await rm(dir, { recursive: true, force: true })
    }
  }
}

async function browserPid (userDataDir) {
  for (const pid of await readdir('/proc')) {
    if (!/^\d+$/.test(pid)) continue
    const args = (await readFile(`/proc/${pid}/cmdline`, 'utf8').catch(() => '')).split('\0')
    if (args.includes(`--user-data-dir=${userDataDir}`) && !args.some((a) => a.startsWith('--type='))) return Number(pid)
  }
  throw new Error('no browser process for ' + userDataDir)
}

async function treeMemory (root) {
  const children = new Map()
  for (const pid of await readdir('/proc')) {
    if (!/^\d+$/.test(pid)) continue
    const stat = await readFile(`/proc/${pid}/stat`, 'utf8').catch(() => null)
    if (!stat) continue
    const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1])
    if (!children.has(ppid)) children.set(ppid, [])
    children.get(ppid).push(Number(pid))
  }
  let kib = 0
  const todo = [root]
  while (todo.length) {
    const pid = todo.pop()
    todo.push(...(children.get(pid) || []))
    const rollup = await readFile(`/proc/${pid}/smaps_rollup`, 'utf8').catch(() => '')
    kib += Number(/^Pss:\s+(\d+) kB/m.exec(rollup)?.[1] || 0)
  }
  return kib / 1024
}
