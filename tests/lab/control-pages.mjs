// A pair of plain WebTorrent pages for the NAT lab: a seeder and a receiver,
// each in a browser inside its lab host, with every peer connection they make
// recorded (its ICE states, the candidate types on both sides and the pair
// it settled on). They show what the lab itself lets through, before the
// real program and download page are put in it.
import { readFile } from 'node:fs/promises'
import { join } from 'node:path'
import { HUB_ORIGIN, repoRoot } from './nat-lab.mjs'

export const TRACKER = `${HUB_ORIGIN.replace('https:', 'wss:')}/announce`
export const STUN_ONLY = [{ urls: 'stun:hub.lab.test:3478' }]

const ENGINE = join(repoRoot, 'ui', 'node_modules', 'webtorrent', 'dist', 'webtorrent.min.js')

const PAGE = `<!doctype html><meta charset="utf-8"><title>lab</title><script type="module">
import WebTorrent from './webtorrent.js'
// iceServers: a list, or 'hub' for what the hub's /ice answers.
async function engine (iceServers) {
  if (iceServers === 'hub') iceServers = (await (await fetch('${HUB_ORIGIN}/ice')).json()).iceServers
  return new WebTorrent({ tracker: { rtcConfig: { iceServers } } })
}
window.seed = async ({ name, tracker, iceServers }) => {
  const client = await engine(iceServers)
  const bytes = await (await fetch('./data')).arrayBuffer()
  return new Promise((resolve, reject) => {
    client.on('error', reject)
    client.seed(new File([bytes], name), { announce: [tracker] }, (torrent) => resolve(torrent.magnetURI))
  })
}
window.receive = async ({ magnet, tracker, iceServers }) => {
  const client = await engine(iceServers)
  window.__received = { firstByteMs: null, done: false }
  const opened = performance.now()
  return new Promise((resolve, reject) => {
    client.on('error', reject)
    client.add(magnet, { announce: [tracker] }, (torrent) => {
      torrent.on('download', () => { window.__received.firstByteMs ??= performance.now() - opened })
      torrent.on('done', async () => {
        const doneMs = performance.now() - opened
        const bytes = new Uint8Array(await torrent.files[0].arrayBuffer())
        let text = ''
        for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000))
        window.__received.done = true
        resolve({ base64: btoa(text), firstByteMs: window.__received.firstByteMs, doneMs })
      })
    })
  })
}
</script>`

// Runs in the page before anything else: every RTCPeerConnection is kept
// with what it went through. Its candidate pairs are read every quarter
// second while it is connected: ICE may move the traffic to a better pair
// after the first one, and the stats go when the connection closes (the
// share's bytes take seconds here, so the pair that carried most of them is
// seen).
export function recordPeerConnections () {
  const Native = window.RTCPeerConnection
  const records = []
  const typesIn = (sdp) => [...(sdp || '').matchAll(/ typ (\w+)/g)].map((m) => m[1])
  // Every pair that carried data, by its id: { local, remote, bytesReceived, bytesSent }.
  async function readPairs (pc, pairs) {
    const stats = await pc.getStats()
    const candidate = (id) => {
      const c = stats.get(id)
      return c && { type: c.candidateType, address: c.address, port: c.port, protocol: c.protocol, relayProtocol: c.relayProtocol }
    }
    stats.forEach((s) => {
      if (s.type !== 'candidate-pair' || !(s.bytesReceived + s.bytesSent > 0)) return
      pairs.set(s.id, { local: candidate(s.localCandidateId), remote: candidate(s.remoteCandidateId), bytesReceived: s.bytesReceived, bytesSent: s.bytesSent })
    })
  }
  class Recorded extends Native {
    constructor (...args) {
      super(...args)
      const record = { pc: this, states: [], local: [], remote: [], pairs: new Map() }
      records.push(record)
      let timer = null
      const read = () => readPairs(this, record.pairs).catch(() => {})
      this.addEventListener('icecandidate', (e) => { if (e.candidate?.type) record.local.push(e.candidate.type) })
      this.addEventListener('iceconnectionstatechange', () => {
        record.states.push(this.iceConnectionState)
        if (/connected|completed/.test(this.iceConnectionState)) {
          read()
          timer ??= setInterval(() => this.connectionState === 'closed' ? clearInterval(timer) : read(), 250)
        }
      })
      record.read = read
    }

    setRemoteDescription (description, ...rest) {
      records.find((r) => r.pc === this)?.remote.push(...typesIn(description?.sdp))
      return super.setRemoteDescription(description, ...rest)
    }
  }
  window.RTCPeerConnection = Recorded
  // pair: the one that carried the most data.
  window.__peerConnections = () => Promise.all(records.map(async (r) => {
    if (r.pc.connectionState !== 'closed') await r.read?.()
    const pairs = [...r.pairs.values()].sort((a, b) => (b.bytesReceived + b.bytesSent) - (a.bytesReceived + a.bytesSent))
    return {
      states: r.states,
      local: [...new Set(r.local)],
      remote: [...new Set(r.remote)],
      answered: r.remote.length > 0,
      pair: pairs[0] ?? null,
      pairs
    }
  }))
}

// A page at https://<name>/ in a new context of `browser`; `data` is what
// its ./data answers (the seeder's file).
export async function openControlPage (browser, name, { data = Buffer.alloc(0) } = {}) {
  const engine = await readFile(ENGINE)
  const context = await browser.newContext()
  await context.addInitScript(recordPeerConnections)
  await context.route(`https://${name}/**`, (route) => {
    const path = new URL(route.request().url()).pathname
    if (path === '/webtorrent.js') return route.fulfill({ contentType: 'text/javascript', body: engine })
    if (path === '/data') return route.fulfill({ contentType: 'application/octet-stream', body: data })
    return route.fulfill({ contentType: 'text/html', body: PAGE })
  })
  const page = await context.newPage()
  page.errors = []
  page.on('pageerror', (err) => page.errors.push(err))
  await page.goto(`https://${name}/`)
  await page.waitForFunction(() => typeof window.seed === 'function')
  return { page, context }
}

// Seeds `data` from a page in `browser`; returns { magnet, page, context }.
export async function startSeeder (browser, data, { iceServers = STUN_ONLY, name = 'lab.bin' } = {}) {
  const { page, context } = await openControlPage(browser, 'seeder.lab.test', { data })
  const magnet = await page.evaluate((o) => window.seed(o), { name, tracker: TRACKER, iceServers })
  return { magnet, page, context }
}

// Opens a receiving page in `browser` and starts fetching `magnet`. done is
// a promise of { bytes, firstByteMs, doneMs }.
export async function startReceiver (browser, magnet, { iceServers = STUN_ONLY } = {}) {
  const { page, context } = await openControlPage(browser, 'receiver.lab.test')
  const done = page.evaluate((o) => window.receive(o), { magnet, tracker: TRACKER, iceServers })
    .then(({ base64, ...times }) => ({ bytes: Buffer.from(base64, 'base64'), ...times }))
  done.catch(() => {})
  return { page, context, done }
}

export function peerConnections (page) {
  return page.evaluate(() => window.__peerConnections())
}

// Whether a pair of candidates goes through the relay.
export function relayed (pair) {
  return pair.local.type === 'relay' || pair.remote.type === 'relay'
}
