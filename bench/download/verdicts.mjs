// How long the download page takes to say why no peer connects (not a
// test): from opening the link to the status line's verdict, for a tracker
// whose port is closed, one that accepts and never answers, a sender that is
// away, and a sender whose peer connections gather no candidate (with and
// without a TURN server named). The page's goal is 30 s.
//
//   cd ui && node ../web/download/build.mjs && ../scripts/in-netns.sh node ../bench/download/verdicts.mjs   # BENCH_VERDICT_RUNS=3
import { createServer } from 'node:http'
import { createServer as createTcpServer } from 'node:net'
import { readFile } from 'node:fs/promises'
import { extname, join } from 'node:path'
import { loadavg } from 'node:os'
import { DOWNLOAD_DIST, Harness, bytes } from '../../ui/test/browser/harness.mjs'

const RUNS = Number(process.env.BENCH_VERDICT_RUNS || 3)
const ENGINE = new URL('../../ui/node_modules/webtorrent/dist/webtorrent.min.js', import.meta.url)
const TEXTS = {
  tracker: 'Can\'t reach the tracker — check this network\'s connection. Still trying…',
  away: 'The sender isn\'t sharing right now. This page will continue by itself when they are back.',
  noRelay: 'The sender is online, but no connection can be made from this network (no relay is set up).',
  relay: 'The sender is online, but no connection can be made from this network (a relay was tried).'
}

const h = await Harness.start()
const listen = (server) => new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server.address().port)))

async function pageHost (network) {
  const server = createServer(async (req, res) => {
    const path = new URL(req.url, 'http://x').pathname
    if (path === '/network.json') return res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify(network))
    try {
      const body = await readFile(join(DOWNLOAD_DIST, path.endsWith('/') ? `${path}index.html` : path))
      res.writeHead(200, { 'Content-Type': { '.js': 'text/javascript', '.css': 'text/css' }[extname(path)] ?? 'text/html' }).end(body)
    } catch {
      res.writeHead(404).end()
    }
  })
  return { origin: `http://127.0.0.1:${await listen(server)}`, server }
}

async function seeder (name, rtcConfig) {
  const engine = await readFile(ENGINE)
  const data = bytes(20000, name.length)
  const server = createServer((req, res) => {
    if (req.url === '/engine.js') return res.writeHead(200, { 'Content-Type': 'text/javascript' }).end(engine)
    if (req.url === '/data') return res.writeHead(200).end(data)
    res.writeHead(200, { 'Content-Type': 'text/html' }).end('<!doctype html><script type="module">import W from "./engine.js"; window.WebTorrent = W</script>')
  })
  const port = await listen(server)
  const context = await h.browser.newContext({ permissions: ['microphone'] })
  const page = await context.newPage()
  await page.goto(`http://127.0.0.1:${port}/`)
  await page.waitForFunction(() => typeof window.WebTorrent === 'function')
  const infoHash = await page.evaluate(async ({ name, tracker, rtcConfig }) => {
    const client = new window.WebTorrent(rtcConfig ? { tracker: { rtcConfig } } : {})
    const file = new File([await (await fetch('./data')).arrayBuffer()], name)
    return new Promise((resolve) => client.seed([file], { announce: [tracker] }, (t) => resolve(t.infoHash)))
  }, { name, tracker: h.trackerInfo.url, rtcConfig })
  return { infoHash, stop: async () => { await context.close(); server.close() } }
}

// Seconds from opening the link to `text` in the status line.
async function timeTo (origin, infoHash, text) {
  const context = await h.browser.newContext({ permissions: ['microphone'] })
  try {
    const page = await context.newPage()
    const started = Date.now()
    await page.goto(`${origin}/#${encodeURIComponent(`magnet:?xt=urn:btih:${infoHash}`)}`)
    await page.waitForFunction((t) => document.getElementById('status').textContent === t, text, { timeout: 180000 })
    return (Date.now() - started) / 1000
  } finally {
    await context.close()
  }
}

const closed = createTcpServer()
const closedPort = await listen(closed)
await new Promise((resolve) => closed.close(resolve))
const held = new Set()
const silent = createTcpServer((socket) => held.add(socket))
const silentPort = await listen(silent)
const unreachable = { iceServers: [], iceTransportPolicy: 'relay' }

const results = {}
for (let run = 0; run < RUNS; run++) {
  const cases = [
    ['tracker port closed', { trackers: [`ws://127.0.0.1:${closedPort}/`] }, null, TEXTS.tracker],
    ['tracker never answers', { trackers: [`ws://127.0.0.1:${silentPort}/`] }, null, TEXTS.tracker],
    ['sender away', { trackers: [h.trackerInfo.url] }, 'away', TEXTS.away],
    ['no connection, no relay', { trackers: [h.trackerInfo.url], iceServers: [] }, unreachable, TEXTS.noRelay],
    ['no connection, a relay named', { trackers: [h.trackerInfo.url], iceServers: [{ urls: 'turn:127.0.0.1:9', username: 'u', credential: 'c' }] }, unreachable, TEXTS.relay]
  ]
  for (const [what, network, sender, text] of cases) {
    const host = await pageHost(network)
    let share = { infoHash: String(run + 1).repeat(40).slice(0, 40), stop: async () => {} }
    if (sender) share = await seeder(`${what}-${run}.bin`, sender === 'away' ? null : sender)
    if (sender === 'away') await share.stop()
    const seconds = await timeTo(host.origin, share.infoHash, text)
    ;(results[what] ??= []).push(seconds)
    await share.stop()
    host.server.close()
  }
}
for (const socket of held) socket.destroy()
silent.close()
await h.stop()
console.log(`load average ${loadavg().map((l) => l.toFixed(2)).join(' ')}`)
for (const [what, times] of Object.entries(results)) {
  const sorted = [...times].sort((a, b) => a - b)
  console.log(`${what.padEnd(30)} median ${sorted[Math.floor(sorted.length / 2)].toFixed(1)} s, max ${sorted.at(-1).toFixed(1)} s (${times.map((t) => t.toFixed(1)).join(', ')})`)
}
