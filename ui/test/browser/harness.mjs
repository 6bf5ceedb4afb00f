// Real parts for the page tests: the built pages behind a static server that
// sends the shell's content policy, a local WebSocket tracker, Debian's
// Chromium, and receivers on the public download page.
import { createServer } from 'node:http'
import { createHash, randomBytes } from 'node:crypto'
import { mkdtemp, mkdir, readFile, readdir, rm, writeFile } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { dirname, extname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { createRequire } from 'node:module'
import { chromium } from 'playwright-core'
import TrackerServer from 'bittorrent-tracker/server'
import { FakeShell, PIECE_ROUTE, pageInitScript, servePiece } from './fake-shell.mjs'
import { DOWNLOAD_PAGE_BASE } from '../../src/shared/config.js'

const here = dirname(fileURLToPath(import.meta.url))
export const UI_DIST = join(here, '../../dist')
export const DOWNLOAD_DIST = join(here, '../../../web/download/dist')
const ENGINE_SOURCE = join(here, '../../node_modules/webtorrent/dist/webtorrent.min.js')

export const CHROMIUM_ARGS = [
  '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
  '--allow-loopback-in-peer-connection', '--disable-dev-shm-usage'
]

// The policy the program compiles in, from its own definition.
export const SHELL_POLICY = createRequire(import.meta.url)('../../../src/core/contract/page_policy.json').policy.compiledPolicy

const MIME = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' }

// The shell's way of completing the policy: the three script hashes and a
// fresh style nonce per response.
async function scriptHashes () {
  const assets = join(UI_DIST, 'assets')
  const files = (await readdir(assets)).filter((f) => f.endsWith('.js'))
  const order = (f) => (f.startsWith('shared-') ? 0 : f.startsWith('main-') ? 1 : 2)
  files.sort((a, b) => order(a) - order(b))
  return Promise.all(files.map(async (f) => `'sha256-${createHash('sha256').update(await readFile(join(assets, f))).digest('base64')}'`))
}

function listen (server) {
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server.address().port)))
}

// Fake shells by id; pages reach theirs at /__bridge/<id>.
const shells = new Map()

// One JSON line per message of the call, then one with its answer.
async function answerBridge (req, res) {
  const shell = shells.get(req.url.slice('/__bridge/'.length))
  const chunks = []
  for await (const c of req) chunks.push(c)
  res.writeHead(200, { 'Content-Type': 'application/x-ndjson', 'Cache-Control': 'no-store' })
  const line = (value) => res.write(JSON.stringify(value) + '\n')
  try {
    const { command, args } = JSON.parse(Buffer.concat(chunks).toString('utf8'))
    line({ ok: true, value: await shell.handle(command, args, (message) => line({ message })) })
  } catch (err) {
    line({ ok: false, error: err.message })
  }
  res.end()
}

async function startAppServer () {
  const hashes = await scriptHashes()
  const server = createServer(async (req, res) => {
    if (req.method === 'POST' && req.url.startsWith('/__bridge/')) return answerBridge(req, res)
    if (req.method === 'GET' && req.url.startsWith(PIECE_ROUTE)) return servePiece(req, res)
    let path = decodeURIComponent(new URL(req.url, 'http://x').pathname).replace(/\/$/, '').replace(/^\//, '') || 'index.html'
    let body
    for (const candidate of [path, `${path}.html`, `${path}/index.html`, 'index.html']) {
      if (candidate.includes('..')) continue
      try {
        body = await readFile(join(UI_DIST, candidate))
        path = candidate
        break
      } catch {}
    }
    const headers = { 'Content-Type': MIME[extname(path)] ?? 'application/octet-stream', 'Cache-Control': 'no-store' }
    if (path.endsWith('.html')) {
      const nonce = randomBytes(8).readBigUInt64BE().toString()
      body = Buffer.from(body.toString('utf8').split('%STYLE_NONCE%').join(nonce))
      headers['Content-Security-Policy'] = SHELL_POLICY
        .replace("script-src 'self'", `script-src 'self' ${hashes.join(' ')}`)
        .replace("style-src 'self' 'unsafe-inline'", `style-src 'self' 'unsafe-inline' 'nonce-${nonce}'`)
    }
    res.writeHead(200, headers).end(body)
  })
  const port = await listen(server)
  return { server, origin: `http://127.0.0.1:${port}` }
}

async function startDownloadServer () {
  const server = createServer(async (req, res) => {
    let path = new URL(req.url, 'http://x').pathname
    if (path.endsWith('/')) path += 'index.html'
    try {
      if (path.includes('..')) throw new Error('no')
      const body = await readFile(join(DOWNLOAD_DIST, path))
      res.writeHead(200, { 'Content-Type': MIME[extname(path)] ?? 'application/octet-stream', 'Cache-Control': 'no-store' }).end(body)
    } catch {
      res.writeHead(404).end()
    }
  })
  const port = await listen(server)
  return { server, origin: `http://127.0.0.1:${port}` }
}

async function startTracker () {
  const tracker = new TrackerServer({ udp: false, http: false, ws: true, stats: false })
  tracker.stops = 0
  tracker.on('stop', () => { tracker.stops++ })
  tracker.on('warning', () => {})
  tracker.on('error', () => {})
  await new Promise((resolve) => tracker.listen(0, '127.0.0.1', resolve))
  return { tracker, url: `ws://127.0.0.1:${tracker.ws.address().port}` }
}

export class Harness {
  static async start () {
    const h = new Harness()
    h.app = await startAppServer()
    h.download = await startDownloadServer()
    h.trackerInfo = await startTracker()
    h.tracker = h.trackerInfo.tracker
    h.browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: CHROMIUM_ARGS, headless: true })
    h.dir = await mkdtemp(join(tmpdir(), 'pellvane-pages-'))
    h.contexts = []
    h.engineServers = []
    return h
  }

  // Ends every page opened so far (and with it every running share).
  async closeContexts () {
    const contexts = this.contexts.splice(0)
    await Promise.all(contexts.map((c) => c.close().catch(() => {})))
    for (const server of this.engineServers.splice(0)) server.close()
  }

  // A bare page of the engine the program runs (window.WebTorrent), in a
  // context of its own and from an origin of its own that also serves
  // `files` ({ name: bytes }); gone with closeContexts(). With a media
  // permission the engine offers real loopback addresses rather than mDNS
  // names, as for the receivers.
  async enginePage (files = {}) {
    const engine = await readFile(ENGINE_SOURCE)
    const server = createServer((req, res) => {
      if (req.url === '/engine.js') return res.writeHead(200, { 'Content-Type': 'text/javascript' }).end(engine)
      const name = decodeURIComponent(req.url.slice(1))
      if (Object.hasOwn(files, name)) return res.writeHead(200).end(files[name])
      res.writeHead(200, { 'Content-Type': 'text/html' })
        .end('<!doctype html><script type="module">import W from "./engine.js"; window.WebTorrent = W</script>')
    })
    const port = await listen(server)
    this.engineServers.push(server)
    const context = await this.browser.newContext({ permissions: ['microphone'] })
    this.contexts.push(context)
    const page = await context.newPage()
    await page.goto(`http://127.0.0.1:${port}/`)
    await page.waitForFunction(() => typeof window.WebTorrent === 'function')
    return { page, context }
  }

  async stop () {
    await this.browser?.close().catch(() => {})
    await new Promise((resolve) => this.tracker.close(resolve))
    this.app.server.close()
    this.download.server.close()
    this.app.server.closeAllConnections?.()
    this.download.server.closeAllConnections?.()
    await rm(this.dir, { recursive: true, force: true })
  }

  // Writes fixture files under the temp folder: { 'a.txt': bytes, 'Dir/b.txt': bytes }.
  async fixtures (name, files) {
    const root = join(this.dir, name)
    for (const [rel, bytes] of Object.entries(files)) {
      const full = join(root, rel)
      await mkdir(dirname(full), { recursive: true })
      await writeFile(full, bytes)
    }
    return root
  }

  // A fake shell and the address at which the app server answers for it.
  newShell () {
    const shell = new FakeShell()
    const id = String(shells.size + 1)
    shells.set(id, shell)
    return { shell, bridgeUrl: `/__bridge/${id}` }
  }

  // A page of the app with a fake shell behind window.pellvane.
  // setupShell(shell) runs before the page loads (a share page lists its path at once).
  async appPage (pathAndQuery = '/index.html', { clock = false, onConsole, initScript, pendingUpdate = null, setupShell } = {}) {
    const context = await this.browser.newContext({ permissions: ['microphone', 'clipboard-read', 'clipboard-write'] })
    this.contexts.push(context)
    const { shell, bridgeUrl } = this.newShell()
    shell.pendingUpdate = pendingUpdate
    setupShell?.(shell)
    await context.addInitScript(pageInitScript, { trackerUrl: this.trackerInfo.url, bridgeUrl })
    if (initScript) await context.addInitScript(initScript)
    const page = await context.newPage()
    page.errors = []
    page.on('pageerror', (err) => page.errors.push(err))
    page.on('console', (msg) => {
      if (/Content Security Policy|Refused to/.test(msg.text())) page.errors.push(new Error(msg.text()))
      onConsole?.(msg)
    })
    if (clock) await page.clock.install()
    await page.goto(this.app.origin + pathAndQuery)
    return { page, shell, context }
  }

  // Opens a share link in the download page as a separate browser profile.
  async receiver (link, { initScript } = {}) {
    const context = await this.browser.newContext({ permissions: ['microphone'], acceptDownloads: true })
    this.contexts.push(context)
    await context.addInitScript((url) => { globalThis.WEBTORRENT_ANNOUNCE = [url] }, this.trackerInfo.url)
    if (initScript) await context.addInitScript(initScript)
    const page = await context.newPage()
    page.errors = []
    page.on('pageerror', (err) => page.errors.push(err))
    page.on('console', (msg) => { if (/Content Security Policy|Refused to/.test(msg.text())) page.errors.push(new Error(msg.text())) })
    await page.goto(toLocalLink(link, this.download.origin))
    return { page, context }
  }
}

// Share links point at the public page; tests open the local copy of it.
export function toLocalLink (link, origin) {
  if (!link.startsWith(`${DOWNLOAD_PAGE_BASE}/#`)) throw new Error(`not a share link: ${link}`)
  return `${origin}/${link.slice(DOWNLOAD_PAGE_BASE.length + 1)}`
}

export function magnetOf (link) {
  return decodeURIComponent(link.slice(link.indexOf('#') + 1))
}

// Deterministic test bytes.
export function bytes (size, seed = 1) {
  const out = Buffer.alloc(size)
  let x = seed * 2654435761 >>> 0
  for (let i = 0; i < size; i++) {
    x ^= x << 13; x >>>= 0; x ^= x >>> 17; x ^= x << 5; x >>>= 0
    out[i] = x & 0xff
  }
  return out
}

// Fills the options view and presses "Start sharing".
export async function startSharing (page, { password = '', expiry = 'never', max = '' } = {}) {
  await page.locator('#optionsView').waitFor({ state: 'visible' })
  await page.fill('#password', password)
  await page.selectOption('#expiry', expiry)
  await page.fill('#maxDownloads', max)
  await page.click('#startBtn')
}

export async function waitLive (page, timeout = 60000) {
  await page.waitForFunction(() => document.getElementById('status').textContent.startsWith('Live — ready to share'), null, { timeout })
  return page.inputValue('#link')
}

// Waits for the download page to finish and saves every file through its
// buttons; returns { name → Buffer } keyed by the names the page lists.
export async function receiveAll (page, { password, timeout = 90000 } = {}) {
  if (password !== undefined) {
    await page.locator('#unlock').waitFor({ state: 'visible', timeout })
    await page.fill('#passwordInput', password)
    await page.click('#unlockBtn')
  }
  await page.locator('#saveAllBtn:enabled').waitFor({ state: 'visible', timeout })
  const names = await page.locator('#fileList .name').allTextContents()
  const out = {}
  for (let i = 0; i < names.length; i++) {
    const [download] = await Promise.all([page.waitForEvent('download'), page.locator('#fileList button').nth(i).click()])
    out[names[i]] = await readFile(await download.path())
  }
  return out
}

export async function statusLog (page) {
  return page.evaluate(() => window.__statusLog.slice())
}
