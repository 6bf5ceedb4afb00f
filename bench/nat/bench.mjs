// Shares across the NAT lab (tests/lab/): for each pair of NATs, repeated
// attempts of a fresh seeder behind one router and a fresh receiver behind
// the other, both given the hub's network settings. Reports how many
// succeeded, the time from opening the link to the first byte and to the
// whole file (medians), the throughput of direct and relayed transfers, and
// for the pair that cannot connect without a relay, the time until the
// receiver gives up its connection attempt.
//   scripts/in-netns.sh node bench/nat/bench.mjs [--attempts 20] [--size-mib 4]
//     [--cases direct,relay-udp,relay-tcp,relay-tls,no-relay]
//     [--timeout 90]
// Root only (namespaces); nothing leaves the lab's own namespaces.
import { mkdir, writeFile } from 'node:fs/promises'
import { randomBytes } from 'node:crypto'
import { cpus, loadavg } from 'node:os'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { parseArgs } from 'node:util'
import { NatLab } from '../../tests/lab/nat-lab.mjs'
import { STUN_ONLY, peerConnections, relayed, startReceiver, startSeeder } from '../../tests/lab/control-pages.mjs'

const here = dirname(fileURLToPath(import.meta.url))

// name → the routers' NAT kinds and the ICE servers both sides get.
const CASES = {
  direct: { sender: 'easy', receiver: 'easy', iceServers: 'hub' },
  'relay-udp': { sender: 'symmetric', receiver: 'symmetric', iceServers: 'hub' },
  'relay-tcp': { sender: 'symmetric', receiver: 'symmetric-no-udp', iceServers: 'hub' },
  'relay-tls': { sender: 'symmetric', receiver: 'https-only', iceServers: 'hub' },
  'no-relay': { sender: 'symmetric', receiver: 'symmetric', iceServers: STUN_ONLY, fails: true }
}

const median = (values) => {
  const s = values.slice().sort((a, b) => a - b)
  if (!s.length) return null
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2
}
const round = (v, digits = 0) => v === null ? null : Math.round(v * 10 ** digits) / 10 ** digits

function withTimeout (promise, ms) {
  let timer
  return Promise.race([promise, new Promise((resolve) => { timer = setTimeout(() => resolve({ timedOut: true }), ms) })])
    .finally(() => clearTimeout(timer))
}

async function until (check, ms) {
  const deadline = Date.now() + ms
  while (Date.now() < deadline) {
    const v = await check()
    if (v) return v
    await new Promise((resolve) => setTimeout(resolve, 100))
  }
  return null
}

// One share, opened by a control receiver page; returns what it measured.
async function attemptControl ({ lab, browsers, setup, size, timeoutMs }) {
  const data = randomBytes(size)
  const contexts = []
  try {
    const seeder = await startSeeder(browsers.snd, data, { iceServers: setup.iceServers })
    contexts.push(seeder.context)
    const started = Date.now()
    const receiving = await startReceiver(browsers.rcv, seeder.magnet, { iceServers: setup.iceServers })
    contexts.push(receiving.context)
    if (setup.fails) {
      const gaveUp = await until(async () => (await peerConnections(receiving.page)).some((p) => p.answered && /disconnected|failed/.test(p.states.join())), timeoutMs)
      return { ok: false, gaveUpMs: gaveUp ? Date.now() - started : null }
    }
    const got = await withTimeout(receiving.done, timeoutMs)
    if (got.timedOut) return { ok: false }
    const pair = (await peerConnections(receiving.page)).find((p) => p.pair?.bytesReceived > 0)?.pair
    return {
      ok: got.bytes.equals(data),
      firstByteMs: got.firstByteMs,
      doneMs: got.doneMs,
      mibPerS: (size / 1048576) / ((got.doneMs - got.firstByteMs) / 1000),
      relayed: pair ? relayed(pair) : null,
      relayLeg: pair?.local.type === 'relay' ? pair.local.relayProtocol : null
    }
  } finally {
    await Promise.all(contexts.map((c) => c.close().catch(() => {})))
  }
}

async function main () {
  const { values: o } = parseArgs({
    options: {
      attempts: { type: 'string', default: '20' },
      'size-mib': { type: 'string', default: '4' },
      cases: { type: 'string', default: Object.keys(CASES).join(',') },
      timeout: { type: 'string', default: '90' }
    }
  })
  const attempts = Number(o.attempts)
  const size = Math.round(Number(o['size-mib']) * 1048576)
  const timeoutMs = Number(o.timeout) * 1000
  const attempt = attemptControl
  const names = o.cases.split(',')
  for (const n of names) if (!CASES[n]) throw new Error(`unknown case ${n}; one of ${Object.keys(CASES).join(', ')}`)

  const lab = await NatLab.start()
  const browsers = {}
  const results = {}
  try {
    browsers.snd = await lab.launchChromium('snd')
    browsers.rcv = await lab.launchChromium('rcv')
    for (const name of names) {
      const setup = CASES[name]
      await lab.setNat('ra', setup.sender)
      await lab.setNat('rb', setup.receiver)
      const runs = []
      for (let i = 0; i < attempts; i++) {
        const r = await attempt({ lab, browsers, setup, size, timeoutMs })
        runs.push(r)
        process.stderr.write(`${name} ${i + 1}/${attempts}: ${JSON.stringify(r)}\n`)
      }
      const ok = runs.filter((r) => r.ok)
      results[name] = {
        ...setup,
        attempts,
        successPercent: round(100 * ok.length / attempts),
        firstByteMedianMs: round(median(ok.map((r) => r.firstByteMs))),
        doneMedianMs: round(median(ok.map((r) => r.doneMs))),
        mibPerSMedian: round(median(ok.map((r) => r.mibPerS)), 1),
        relayedPercent: ok.length ? round(100 * ok.filter((r) => r.relayed).length / ok.length) : null,
        relayLegs: [...new Set(ok.map((r) => r.relayLeg).filter(Boolean))],
        gaveUpMedianMs: round(median(runs.map((r) => r.gaveUpMs ?? r.diagnosisMs).filter((v) => typeof v === 'number'))),
        runs
      }
    }
  } finally {
    await browsers.snd?.close().catch(() => {})
    await browsers.rcv?.close().catch(() => {})
    await lab.stop()
  }

  const record = {
    date: new Date().toISOString(),
    machine: { cpus: cpus().length, loadavgAtEnd: loadavg().map((v) => round(v, 1)) },
    receiver: 'control',
    sizeMiB: Number(o['size-mib']),
    timeoutS: Number(o.timeout),
    results
  }
  const out = join(here, '..', 'results', `nat-${record.date.replace(/[:.]/g, '-')}.json`)
  await mkdir(dirname(out), { recursive: true })
  await writeFile(out, JSON.stringify(record, null, 2) + '\n')
  console.log('| case | NATs (sender / receiver) | success | first byte (median) | whole file (median) | MiB/s (median) | relayed | gave up (median) |')
  console.log('|---|---|---|---|---|---|---|---|')
  for (const [name, r] of Object.entries(results)) {
    const ms = (v) => v === null ? '—' : `${(v / 1000).toFixed(1)} s`
    console.log(`| ${name} | ${r.sender} / ${r.receiver} | ${r.successPercent} % | ${ms(r.firstByteMedianMs)} | ${ms(r.doneMedianMs)} | ${r.mibPerSMedian ?? '—'} | ${r.relayedPercent === null ? '—' : r.relayedPercent + ' %'}${r.relayLegs.length ? ` (${r.relayLegs.join(', ')})` : ''} | ${ms(r.gaveUpMedianMs)} |`)
  }
  console.log(`\n${out}`)
}

main().catch((err) => { console.error(err); process.exit(1) })
