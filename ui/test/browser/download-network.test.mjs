// The download page's network: network.json beside the page, and what the
// status line says while no peer connects (tracker out of reach, the sender
// not sharing, no connection from this network, WebRTC turned off).
/* global MutationObserver, RTCPeerConnection -- in init scripts, which run in the page */
import { after, afterEach, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { createServer as createTcpServer } from 'node:net'
import { createServer } from 'node:http'
import { readFile } from 'node:fs/promises'
import { dirname, extname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { DOWNLOAD_DIST, Harness, bytes, receiveAll } from './harness.mjs'

const NOT_SHARING = 'The sender isn\'t sharing right now. This page will continue by itself when they are back.'
const TRACKER = 'Can\'t reach the tracker — check this network\'s connection. Still trying…'
const NO_CONNECTION = 'The sender is online, but no connection can be made from this network (no relay is set up).'
const NO_CONNECTION_RELAY = 'The sender is online, but no connection can be made from this network (a relay was tried).'
const WEBRTC_OFF = 'This browser has WebRTC turned off, so it can\'t download from the sender.'
// Generous: the machine may be busy; the page's own goal is 30 s.
const VERDICT_TIMEOUT = 120000

const ENGINE = join(dirname(fileURLToPath(import.meta.url)), '../../node_modules/webtorrent/dist/webtorrent.min.js')
const MIME = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' }

let h
const closers = []
before(async () => { h = await Harness.start() })
afterEach(async () => {
  await h.closeContexts()
  for (const close of closers.splice(0)) await close()
})
after(async () => { await h?.stop() })

function listen (server) {
  closers.push(() => new Promise((resolve) => {
    server.closeAllConnections?.()
    server.close(() => resolve())
  }))
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server.address().port)))
}

// The built page, with `files` ({ path → body }) beside it; every request is
// logged.
async function pageHost (files = {}) {
  const requests = []
  const server = createServer(async (req, res) => {
    const path = new URL(req.url, 'http://x').pathname
    requests.push(path)
    if (path in files) return res.writeHead(200, { 'Content-Type': 'application/json', 'Cache-Control': 'no-store' }).end(files[path])
    try {
      if (path.includes('..')) throw new Error('no')
      const body = await readFile(join(DOWNLOAD_DIST, path.endsWith('/') ? `${path}index.html` : path))
      res.writeHead(200, { 'Content-Type': MIME[extname(path)] ?? 'text/html', 'Cache-Control': 'no-store' }).end(body)
    } catch {
      res.writeHead(404).end()
    }
  })
  const port = await listen(server)
  return { origin: `http://127.0.0.1:${port}`, requests }
}

// Seeds `files` ({ name → bytes }) from a WebTorrent page of its own, with
// `rtcConfig` for its peer connections. Returns the share's magnet without
// trackers (a receiver finds the tracker only through its own settings) and
// stop().
async function seeder (files, { rtcConfig } = {}) {
  const engine = await readFile(ENGINE)
  const server = createServer((req, res) => {
    if (req.url === '/engine.js') return res.writeHead(200, { 'Content-Type': 'text/javascript' }).end(engine)
    const name = decodeURIComponent(req.url.slice(1))
    if (files[name]) return res.writeHead(200).end(files[name])
    res.writeHead(200, { 'Content-Type': 'text/html' })
      .end('<!doctype html><script type="module">import W from "./engine.js"; window.WebTorrent = W</script>')
  })
  const port = await listen(server)
  const context = await h.browser.newContext({ permissions: ['microphone'] })
  const page = await context.newPage()
  await page.goto(`http://127.0.0.1:${port}/`)
  await page.waitForFunction(() => typeof window.WebTorrent === 'function')
  const infoHash = await page.evaluate(async ({ names, tracker, rtcConfig }) => {
    const client = new window.WebTorrent(rtcConfig ? { tracker: { rtcConfig } } : {})
    const list = await Promise.all(names.map(async (name) => new File([await (await fetch(`./${encodeURIComponent(name)}`)).arrayBuffer()], name)))
    return new Promise((resolve, reject) => {
      client.on('error', reject)
      client.seed(list, { announce: [tracker] }, (torrent) => resolve(torrent.infoHash))
    })
  }, { names: Object.keys(files), tracker: h.trackerInfo.url, rtcConfig })
  return {
    magnet: `magnet:?xt=urn:btih:${infoHash}&dn=${encodeURIComponent(Object.keys(files)[0])}`,
    infoHash,
    stop: () => context.close()
  }
}

// Every text the status line shows, in order.
function statusLog () {
  window.__status = []
  document.addEventListener('DOMContentLoaded', () => {
    const el = document.getElementById('status')
    const note = () => { if (window.__status.at(-1) !== el.textContent) window.__status.push(el.textContent) }
    note()
    new MutationObserver(note).observe(el, { childList: true, characterData: true, subtree: true })
  })
}

// A receiver on the page at `origin`, without the harness's tracker added to
// the engine's defaults: it knows only what the page itself knows.
async function receiver (origin, magnet, { initScript } = {}) {
  const context = await h.browser.newContext({ permissions: ['microphone'], acceptDownloads: true })
  h.contexts.push(context)
  await context.addInitScript(statusLog)
  if (initScript) await context.addInitScript(initScript)
  const page = await context.newPage()
  page.errors = []
  page.warnings = []
  page.on('pageerror', (err) => page.errors.push(err))
  page.on('console', (msg) => {
    if (/Content Security Policy|Refused to/.test(msg.text())) page.errors.push(new Error(msg.text()))
    if (msg.type() === 'warning') page.warnings.push(msg.text())
  })
  await page.goto(`${origin}/#${encodeURIComponent(magnet)}`)
  return page
}

// A share whose sender has gone (the tracker has let it go), and a page host
// whose network.json names the tracker.
async function shareThatWent (files) {
  const first = await seeder(files)
  await first.stop()
  for (let i = 0; h.tracker.torrents[first.infoHash]?.complete; i++) await new Promise((resolve) => setTimeout(resolve, 50))
  const host = await pageHost({ '/network.json': JSON.stringify({ trackers: [h.trackerInfo.url] }) })
  return { first, host }
}

const statusIs = (page, text) => page.waitForFunction((t) => document.getElementById('status').textContent === t, text, { timeout: VERDICT_TIMEOUT })

test('a tracker named only in network.json is announced to, with the fetched ICE servers, and the share arrives', async () => {
  const data = bytes(150000, 7)
  const sender = await seeder({ 'report.bin': data })
  const host = await pageHost({
    '/network.json': JSON.stringify({
      trackers: [h.trackerInfo.url, 'http://not-a-tracker.test/'],
      iceServers: [{ urls: 'stun:127.0.0.1:9' }],
      iceServersUrl: '/ice'
    }),
    '/ice': JSON.stringify({ iceServers: [{ urls: ['turn:127.0.0.1:9?transport=udp'], username: '1:pellvane', credential: 'x' }], ttl: 3600 })
  })
  const page = await receiver(host.origin, sender.magnet, {
    initScript: () => {
      // The configuration each peer connection is made with.
      const Native = RTCPeerConnection
      window.__configs = []
      window.RTCPeerConnection = class extends Native {
        constructor (config) {
          window.__configs.push(JSON.parse(JSON.stringify(config ?? {})))
          super(config)
        }
      }
    }
  })
  const got = await receiveAll(page, { timeout: VERDICT_TIMEOUT })
  assert.ok(got['report.bin'].equals(data))
  assert.deepEqual(host.requests.filter((p) => p === '/network.json' || p === '/ice'), ['/network.json', '/ice'])
  // The page's own WebRTC check makes one without a configuration.
  const configs = (await page.evaluate(() => window.__configs)).filter((c) => c.iceServers)
  assert.ok(configs.length > 0)
  for (const config of configs) {
    assert.deepEqual(config.iceServers, [
      { urls: ['stun:127.0.0.1:9'] },
      { urls: ['turn:127.0.0.1:9?transport=udp'], username: '1:pellvane', credential: 'x' }
    ])
  }
  assert.equal(page.warnings.filter((w) => w.includes('network.json')).length, 1, page.warnings.join('\n'))
  assert.deepEqual(page.errors, [])
  await sender.stop()
})

test('a tracker out of reach is told, however it fails', async () => {
  // Accepts connections and never answers them.
  const held = new Set()
  const silent = createTcpServer((socket) => held.add(socket))
  const silentPort = await listen(silent)
  closers.unshift(() => { for (const socket of held) socket.destroy() })
  const refused = createTcpServer()
  const refusedPort = await listen(refused)
  await new Promise((resolve) => refused.close(resolve))
  const magnet = `magnet:?xt=urn:btih:${'7'.repeat(40)}&dn=away`
  const cases = [
    ['the built-in public trackers, with no name service here', {}],
    ['a tracker whose port is closed', { '/network.json': JSON.stringify({ trackers: [`ws://127.0.0.1:${refusedPort}/announce`] }) }],
    ['a tracker that never answers', { '/network.json': JSON.stringify({ trackers: [`ws://127.0.0.1:${silentPort}/announce`] }) }]
  ]
  const pages = await Promise.all(cases.map(async ([, files]) => receiver((await pageHost(files)).origin, magnet)))
  await Promise.all(pages.map((page) => statusIs(page, TRACKER)))
  for (const [i, page] of pages.entries()) {
    assert.equal(await page.isVisible('#status.error'), false, cases[i][0])
    assert.deepEqual(page.errors, [], cases[i][0])
  }
})

test('with the sender away the page says so, and goes on by itself once the sender is back', async () => {
  const data = bytes(90000, 11)
  const { first, host } = await shareThatWent({ 'back.bin': data })
  const page = await receiver(host.origin, first.magnet)
  await statusIs(page, NOT_SHARING)

  const again = await seeder({ 'back.bin': data })
  assert.equal(again.infoHash, first.infoHash)
  const got = await receiveAll(page, { timeout: VERDICT_TIMEOUT })
  assert.ok(got['back.bin'].equals(data))
  const log = await page.evaluate(() => window.__status)
  const told = log.indexOf(NOT_SHARING)
  assert.ok(told >= 0 && told < log.findIndex((text) => text.startsWith('Download complete')), log.join(' | '))
  assert.deepEqual(page.errors, [])
  await again.stop()
})

test('receivers left with only each other before the file list say the sender is away, and get the share once it is back', async () => {
  const data = bytes(70000, 12)
  const { first, host } = await shareThatWent({ 'crowd.bin': data })
  const pages = [await receiver(host.origin, first.magnet), await receiver(host.origin, first.magnet)]
  // Connected to each other, neither can give the other the file list.
  const connected = (page) => page.waitForFunction(() => / 1 peer$/.test(document.getElementById('stats').textContent), null, { timeout: VERDICT_TIMEOUT })
  await Promise.all(pages.map(connected))
  await Promise.all(pages.map((page) => statusIs(page, NOT_SHARING)))

  const again = await seeder({ 'crowd.bin': data })
  for (const page of pages) assert.ok((await receiveAll(page, { timeout: VERDICT_TIMEOUT }))['crowd.bin'].equals(data))
  for (const page of pages) assert.deepEqual(page.errors, [])
  await again.stop()
})

test('a browser with WebRTC turned off is told so, and nothing is fetched', async () => {
  const cases = [
    ['no peer connections at all', () => { delete window.RTCPeerConnection; delete window.webkitRTCPeerConnection }],
    ['peer connections refused', () => {
      window.RTCPeerConnection = window.webkitRTCPeerConnection = function () { throw new DOMException('disabled', 'NotSupportedError') }
    }]
  ]
  for (const [what, initScript] of cases) {
    const host = await pageHost()
    const page = await receiver(host.origin, `magnet:?xt=urn:btih:${'8'.repeat(40)}`, { initScript })
    await page.locator('#status.error').waitFor({ timeout: VERDICT_TIMEOUT })
    assert.equal(await page.textContent('#status'), WEBRTC_OFF, what)
    assert.ok(!host.requests.includes('/network.json'), what)
    assert.deepEqual(page.errors, [], what)
  }
})

test('a sender whose connections cannot be reached: no connection from this network, with and without a relay', async () => {
  // The senders gather no candidate at all: every connection to them fails.
  const unreachable = { iceServers: [], iceTransportPolicy: 'relay' }
  const cases = [
    ['STUN only', { iceServers: [{ urls: 'stun:127.0.0.1:9' }] }, NO_CONNECTION],
    ['a TURN server', { iceServers: [{ urls: 'turn:127.0.0.1:9?transport=udp', username: 'u', credential: 'c' }] }, NO_CONNECTION_RELAY]
  ]
  await Promise.all(cases.map(async ([what, settings, text], i) => {
    // A share each, or the two receivers would connect to each other.
    const sender = await seeder({ [`far-${i}.bin`]: bytes(20000, 20 + i) }, { rtcConfig: unreachable })
    const host = await pageHost({ '/network.json': JSON.stringify({ trackers: [h.trackerInfo.url], ...settings }) })
    const page = await receiver(host.origin, sender.magnet)
    await statusIs(page, text)
    assert.equal(await page.evaluate(() => document.getElementById('progress').value), 0, what)
    assert.deepEqual(page.errors, [], what)
    await sender.stop()
  }))
})
