// Load on one hub: simulated WebTorrent peers over real WebSockets (TLS by
// default) join shares, then re-announce on the interval the tracker gives
// them, offering WebRTC connections that the other peers answer. Reports the
// announce answers' latency percentiles and the hub's memory (RSS, PSS).
// Loopback only:
//   scripts/in-netns.sh node bench/hub/bench.mjs [--peers 10000] [--shares 1000]
//     [--interval 120] [--duration 150] [--ramp 400] [--workers 2] [--plain]
import { execFileSync, fork, spawn } from 'node:child_process'
import { randomBytes } from 'node:crypto'
import { mkdir, mkdtemp, readFile, writeFile } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { parseArgs } from 'node:util'

const here = dirname(fileURLToPath(import.meta.url))
const root = join(here, '../..')
const hubRequire = (await import('node:module')).createRequire(join(root, 'hub/package.json'))
const WebSocket = (await import(hubRequire.resolve('ws'))).default

const SDP = 'v=0\r\n' + 'a=candidate:1 1 udp 2122260223 192.0.2.1 50000 typ host\r\n'.repeat(12) // about a data-channel offer's size

if (process.argv[2] === '--worker') worker()
else main().catch((err) => { console.error(err); process.exit(1) })

function percentile (sorted, p) {
  return sorted.length ? sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)] : NaN
}

function summary (values) {
  const s = Float64Array.from(values).sort()
  const r = (v) => Math.round(v * 10) / 10
  return { count: s.length, p50: r(percentile(s, 50)), p90: r(percentile(s, 90)), p99: r(percentile(s, 99)), max: r(s[s.length - 1] ?? NaN) }
}

async function memoryOf (pid) {
  const status = await readFile(`/proc/${pid}/status`, 'utf8')
  const rollup = await readFile(`/proc/${pid}/smaps_rollup`, 'utf8')
  const kib = (text, key) => Number(new RegExp(`^${key}:\\s+(\\d+) kB`, 'm').exec(text)?.[1] ?? NaN)
  return { rssMiB: Math.round(kib(status, 'VmRSS') / 102.4) / 10, pssMiB: Math.round(kib(rollup, 'Pss') / 102.4) / 10 }
}

async function main () {
  const { values: o } = parseArgs({
    options: {
      peers: { type: 'string', default: '10000' },
      shares: { type: 'string', default: '1000' },
      interval: { type: 'string', default: '120' },
      duration: { type: 'string', default: '150' },
      ramp: { type: 'string', default: '400' },
      workers: { type: 'string', default: '2' },
      plain: { type: 'boolean', default: false }
    }
  })
  const peers = Number(o.peers)
  const shares = Number(o.shares)
  const workers = Number(o.workers)
  const dir = await mkdtemp(join(tmpdir(), 'pellvane-hub-bench-'))
  const page = join(dir, 'page')
  await mkdir(page)
  await writeFile(join(page, 'index.html'), (await readFile(join(root, 'web/download/src/index.html'), 'utf8')))
  await writeFile(join(dir, 'secret'), randomBytes(24).toString('base64'))
  const env = {
    ...process.env,
    PELLVANE_HUB_HOST: '127.0.0.1',
    PELLVANE_HUB_PORT: '0',
    PELLVANE_HUB_PAGE_DIR: page,
    PELLVANE_HUB_TURN_SECRET_FILE: join(dir, 'secret')
  }
  let ca = null
  if (o.plain) env.PELLVANE_HUB_PLAIN_HTTP = '1'
  else {
    execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes', '-keyout', join(dir, 'key.pem'),
      '-out', join(dir, 'cert.pem'), '-days', '1', '-subj', '/CN=localhost', '-addext', 'subjectAltName=DNS:localhost'], { stdio: 'ignore' })
    env.PELLVANE_HUB_TLS_CERT_FILE = join(dir, 'cert.pem')
    env.PELLVANE_HUB_TLS_KEY_FILE = join(dir, 'key.pem')
    ca = await readFile(join(dir, 'cert.pem'), 'utf8')
  }
  await writeFile(join(dir, 'config.json'), JSON.stringify({ announceIntervalSeconds: Number(o.interval) }))
  const hub = spawn(process.execPath, [join(root, 'hub/server.mjs'), '--config', join(dir, 'config.json')], { env, stdio: ['ignore', 'pipe', 'inherit'] })
  let log = ''
  hub.stdout.on('data', (d) => { log += d })
  while (!/hub listening/.test(log)) await new Promise((resolve) => hub.stdout.once('data', resolve))
  const { port } = JSON.parse(log.split('\n').find((l) => l.includes('hub listening')))
  const url = `${o.plain ? 'ws' : 'wss'}://localhost:${port}/announce`
  const idle = await memoryOf(hub.pid)

  const shareIds = Array.from({ length: shares }, () => randomBytes(20).toString('latin1'))
  const started = Date.now()
  const children = Array.from({ length: workers }, (_, w) => {
    const child = fork(fileURLToPath(import.meta.url), ['--worker'])
    const mine = []
    for (let i = w; i < peers; i += workers) mine.push(shareIds[i % shares])
    child.send({ url, ca, shares: mine, rampPerSecond: Number(o.ramp) / workers })
    return child
  })
  const next = (child, type) => new Promise((resolve) => child.on('message', function on (m) { if (m.type === type) { child.off('message', on); resolve(m) } }))
  await Promise.all(children.map((c) => next(c, 'joined')))
  const rampEnd = Date.now()
  const joinedMem = await memoryOf(hub.pid)
  console.log(`bench: ${peers} peers in ${shares} shares joined in ${((rampEnd - started) / 1000).toFixed(1)} s; measuring ${o.duration} s of re-announces every ${o.interval} s`)
  const mem = [joinedMem]
  const sampler = setInterval(async () => mem.push(await memoryOf(hub.pid)), 5000)
  await new Promise((resolve) => setTimeout(resolve, Number(o.duration) * 1000))
  clearInterval(sampler)
  const health = await fetchHealth(port, o.plain, ca)
  mem.push(await memoryOf(hub.pid))
  children.forEach((c) => c.send({ type: 'stop' }))
  const reports = await Promise.all(children.map((c) => next(c, 'report')))
  const hubExited = new Promise((resolve) => hub.once('exit', resolve))
  hub.kill('SIGTERM')
  await hubExited

  const all = (key) => reports.flatMap((r) => r[key])
  const result = {
    when: new Date().toISOString(),
    machine: { cores: (await import('node:os')).cpus().length, load: (await import('node:os')).loadavg().map((l) => l.toFixed(1)) },
    setup: { peers, shares, intervalSeconds: Number(o.interval), durationSeconds: Number(o.duration), tls: !o.plain, workers, offersPerAnnounce: 5 },
    joinSeconds: (rampEnd - started) / 1000,
    joinAnnounceMs: summary(all('join')),
    steadyAnnounceMs: summary(all('steady')),
    offersRelayed: reports.reduce((n, r) => n + r.offers, 0),
    answersRelayed: reports.reduce((n, r) => n + r.answers, 0),
    failures: reports.reduce((n, r) => n + r.failures, 0),
    failureReasons: reports.reduce((all, r) => { for (const [k, v] of Object.entries(r.reasons)) all[k] = (all[k] ?? 0) + v; return all }, {}),
    hubHealth: health,
    hubMemory: {
      idle,
      joined: joinedMem,
      peakRssMiB: Math.max(...mem.map((m) => m.rssMiB)),
      peakPssMiB: Math.max(...mem.map((m) => m.pssMiB)),
      end: mem.at(-1)
    }
  }
  await mkdir(join(root, 'bench/results'), { recursive: true })
  const out = join(root, 'bench/results', `hub-${result.when.replace(/[:.]/g, '-')}.json`)
  await writeFile(out, JSON.stringify(result, null, 2) + '\n')
  console.log(JSON.stringify(result, null, 2))
  console.log(`bench: written to ${out}`)
  process.exit(0)
}

async function fetchHealth (port, plain, ca) {
  const mod = await import(plain ? 'node:http' : 'node:https')
  return new Promise((resolve, reject) => {
    mod.get({ host: '127.0.0.1', port, path: '/healthz', ca, servername: 'localhost', agent: false }, (res) => {
      let body = ''
      res.on('data', (d) => { body += d })
      res.on('end', () => resolve(JSON.parse(body)))
    }).on('error', reject)
  })
}

// A share of the peers: each connects, announces 'started' with five
// offers, answers the offers it is sent and announces again each interval.
function worker () {
  process.once('message', async ({ url, ca, shares, rampPerSecond }) => {
    const join = []
    const steady = []
    let offers = 0
    let answers = 0
    let failures = 0
    const reasons = {}
    let settled = 0
    let stopping = false
    const sockets = []
    const timers = []

    function peer (infoHash) {
      const id = randomBytes(20).toString('latin1')
      const ws = new WebSocket(url, { ca, perMessageDeflate: false })
      sockets.push(ws)
      let sentAt = 0
      let first = true
      const announce = (event) => {
        sentAt = performance.now()
        ws.send(JSON.stringify({
          action: 'announce',
          info_hash: infoHash,
          peer_id: id,
          event,
          left: 1,
          uploaded: 0,
          downloaded: 0,
          numwant: 5,
          offers: Array.from({ length: 5 }, () => ({ offer_id: randomBytes(20).toString('latin1'), offer: { type: 'offer', sdp: SDP } }))
        }))
      }
      // A peer that never joins counts as settled too, so the run goes on.
      const settle = () => { if (++settled === shares.length) process.send({ type: 'joined' }) }
      ws.on('open', () => announce('started'))
      ws.on('error', (err) => { if (!stopping) reasons[err.message] = (reasons[err.message] ?? 0) + 1 })
      ws.on('close', () => {
        if (stopping) return
        failures++
        if (first) { first = false; settle() }
      })
      ws.on('message', (data) => {
        const m = JSON.parse(data)
        if (m['failure reason']) { failures++; return }
        if (m.offer) {
          offers++
          ws.send(JSON.stringify({ action: 'announce', info_hash: infoHash, peer_id: id, to_peer_id: m.peer_id, offer_id: m.offer_id, answer: { type: 'answer', sdp: SDP } }))
          return
        }
        if (m.answer) { answers++; return }
        if (m.interval === undefined) return
        const ms = performance.now() - sentAt
        if (first) {
          first = false
          join.push(ms)
          settle()
          // Spread over the interval as peers that joined at different times are.
          const every = m.interval * 1000
          const t = setTimeout(() => {
            announce('update')
            timers.push(setInterval(() => announce('update'), every))
          }, Math.random() * every)
          timers.push(t)
        } else {
          steady.push(ms)
        }
      })
    }

    let i = 0
    const tick = setInterval(() => {
      for (let n = 0; n < Math.max(1, rampPerSecond / 20) && i < shares.length; n++) peer(shares[i++])
      if (i >= shares.length) clearInterval(tick)
    }, 50)

    process.on('message', (m) => {
      if (m.type !== 'stop') return
      stopping = true
      timers.forEach((t) => clearTimeout(t))
      process.send({ type: 'report', join, steady, offers, answers, failures, reasons }, () => {
        sockets.forEach((ws) => ws.terminate())
        process.exit(0)
      })
    })
  })
}
