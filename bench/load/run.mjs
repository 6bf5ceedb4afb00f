// Many receivers of one share of the real program (run inside
// scripts/in-netns.sh by bench/load/run.sh):
//  - load: a file (100 MiB) and a folder of small files (1000), each shared
//    by the program and downloaded by 1, 5 and 20 receivers at once, each a
//    headless Chromium of its own on the public download page: the total
//    time, each receiver's time, the sender's peak memory and processor time;
//    what every receiver saved is checked against the shared files;
//  - limit: a share limited to 3 downloads with 20 receivers racing: what the
//    sender's counter showed, that the share ended, and what every receiver
//    saw.
// Figures, with the received data and the limit's outcome checked: the exit
// status is 1 when a receiver lost a byte or the limit did not hold.
import { mkdirSync, mkdtempSync, rmSync, statSync, writeFileSync } from 'node:fs'
import { loadavg, tmpdir } from 'node:os'
import { basename, dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { waitUntil } from '../../tests/program/support/program.mjs'
import { startStaticServer, startTracker } from '../../tests/program/support/servers.mjs'
import { startXvfb } from '../../tests/program/support/xvfb.mjs'
import { CrowdReceiver, digestProblems, fileDigest, settledStates } from '../../tests/program/support/crowd.mjs'
import { counterTexts, watchDownloadCounter } from '../../tests/program/support/download_counter.mjs'
import { shareUrl, startSharing } from '../../tests/program/share_window_support.mjs'
import { idleMemory, sampleCpu, sampleMemory } from '../support/process_tree.mjs'
import { programSharing } from '../share/program_sharing.mjs'
import { writeRandomFile } from '../support/random_file.mjs'
import { parseSize } from '../support/sizes.mjs'

const here = dirname(fileURLToPath(import.meta.url))
const repo = join(here, '../..')
const MiB = 1024 * 1024
const quick = process.env.PELLVANE_BENCH_QUICK === '1'
const env = (name, fallback) => process.env[name] || fallback
const list = (text) => text.split(',').map((s) => s.trim()).filter(Boolean)

const fileSize = parseSize(env('PELLVANE_BENCH_FILE', quick ? '8M' : '100M'))
const smallCount = Number(env('PELLVANE_BENCH_SMALL', quick ? 50 : 1000))
const SMALL_BYTES = 4096
const receiverCounts = list(env('PELLVANE_BENCH_RECEIVERS', quick ? '1,3' : '1,5,20')).map(Number)
const shares = list(env('PELLVANE_BENCH_SHARES', 'file,folder'))
const parts = list(env('PELLVANE_BENCH_PARTS', 'load,limit'))
const limit = Number(env('PELLVANE_BENCH_LIMIT', 3))
const limitReceivers = Number(env('PELLVANE_BENCH_LIMIT_RECEIVERS', quick ? 6 : 20))
const limitSize = parseSize(env('PELLVANE_BENCH_LIMIT_FILE', quick ? '4M' : '16M'))
// No receiver is waited on for longer than this; it is reported as it stands.
const receiverTimeoutMs = Number(env('PELLVANE_BENCH_RECEIVER_TIMEOUT', quick ? 900 : 3600)) * 1000
// After a limited share ended, how long the receivers left get to show
// where they stand (the page gives up on a sender gone after 10 s).
const settleMs = Number(env('PELLVANE_BENCH_SETTLE', 60)) * 1000
// Browsers started at once: more only makes a busy machine thrash.
const LAUNCH_AT_ONCE = 4

const load = () => Number(loadavg()[0].toFixed(2))
const mib = (kib) => Math.round(kib / 1024)
const seconds = (ms) => Number((ms / 1000).toFixed(1))
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]

// --- Data --------------------------------------------------------------------

const scratch = mkdtempSync(join(env('PELLVANE_BENCH_DIR', tmpdir()), 'pellvane-bench-load-'))

// A share's path and what a receiver must end up with: { name: sha256 }, named
// as the download page lists them (a folder's files under its name).
async function makeShare (kind, bytes = fileSize) {
  if (kind === 'file') {
    const path = writeRandomFile(join(scratch, `data-${bytes}.bin`), bytes)
    return { label: `${(bytes / MiB).toFixed(bytes < MiB ? 2 : 0)} MiB file`, path, expected: { [basename(path)]: await fileDigest(path) } }
  }
  const path = join(scratch, 'Small')
  mkdirSync(path, { recursive: true })
  const expected = {}
  for (let i = 0; i < smallCount; i++) {
    const name = `f${String(i).padStart(4, '0')}.bin`
    expected[`Small/${name}`] = await fileDigest(writeRandomFile(join(path, name), SMALL_BYTES))
  }
  return { label: `folder of ${smallCount} files of 4 KiB`, path, expected }
}

// --- Receivers -----------------------------------------------------------------

// n browsers of their own, started a few at a time; one that fails to start
// is reported in place of its receiver.
async function launchCrowd (n) {
  const crowd = []
  for (let first = 0; first < n; first += LAUNCH_AT_ONCE) {
    const batch = Array.from({ length: Math.min(LAUNCH_AT_ONCE, n - first) }, (_, i) =>
      CrowdReceiver.launchBrowser({ trackerUrl: tracker.url, index: first + i })
        .catch((err) => ({ index: first + i, failed: `the browser did not start: ${err.message.split('\n')[0]}` })))
    crowd.push(...await Promise.all(batch))
  }
  return crowd
}

const closeCrowd = (crowd) => Promise.all(crowd.map((r) => r.close?.()))

// Opens the link in every receiver at once; answers each one's outcome.
async function openAll (crowd, link, timeoutMs) {
  return Promise.all(crowd.map(async (r) => {
    if (r.failed) return { state: 'failed', status: r.failed }
    try {
      await r.open(link, download.origin)
    } catch (err) {
      return { state: 'failed', status: `the page did not open: ${err.message.split('\n')[0]}` }
    }
    return r.outcome({ timeoutMs })
  }))
}

// Saves each complete receiver's files and compares them with the shared
// ones, one receiver at a time, after the timing.
async function checkSaved (crowd, outcomes, expected) {
  for (const [i, outcome] of outcomes.entries()) {
    if (outcome.state !== 'complete') continue
    try {
      outcome.problems = digestProblems(await crowd[i].savedDigests(), expected)
    } catch (err) {
      outcome.problems = [`saving failed: ${err.message.split('\n')[0]}`]
    }
    outcome.intact = outcome.problems.length === 0
  }
}

// What the receivers showed at the end, grouped: { "state: status": count }.
function grouped (outcomes) {
  const out = {}
  for (const o of outcomes) {
    const key = `${o.state}: ${o.status}${o.intact === false ? ' (damaged)' : ''}`
    out[key] = (out[key] ?? 0) + 1
  }
  return out
}

// What each peer last told the tracker it had sent and received, from now
// on; the stop function answers the receivers' totals (MB): what they passed
// to each other, and what they got in all (the rest came from the sender).
function swarmTotals () {
  const peers = new Map()
  const senders = new Set()
  const record = (peerId, params) => {
    const seen = peers.get(peerId) ?? { uploaded: 0, downloaded: 0 }
    peers.set(peerId, {
      uploaded: Math.max(seen.uploaded, Number(params?.uploaded) || 0),
      downloaded: Math.max(seen.downloaded, Number(params?.downloaded) || 0)
    })
  }
  const EVENTS = ['start', 'update', 'complete', 'stop']
  for (const event of EVENTS) tracker.tracker.on(event, record)
  return {
    // Peers seen so far are the sender's.
    markSender: () => { for (const id of peers.keys()) senders.add(id); return senders.size },
    stop () {
      for (const event of EVENTS) tracker.tracker.off(event, record)
      const receivers = [...peers].filter(([id]) => !senders.has(id)).map(([, p]) => p)
      const mb = (bytes) => Number((bytes / 1e6).toFixed(1))
      return {
        receiversDownloadedMB: mb(receivers.reduce((sum, p) => sum + p.downloaded, 0)),
        receiversUploadedMB: mb(receivers.reduce((sum, p) => sum + p.uploaded, 0))
      }
    }
  }
}

// --- The parts -----------------------------------------------------------------

async function loadRun (share, n) {
  const loadAtStart = load()
  const { program, page } = await programSharing({ display: x.display, executable: programPath, path: share.path, trackerUrl: tracker.url })
  let crowd = []
  try {
    const idle = await idleMemory(program.pid)
    crowd = await launchCrowd(n)
    const swarm = swarmTotals()
    const link = await startSharing(page)
    await waitUntil(() => swarm.markSender() > 0, { what: 'the sender to announce' })
    const stopMemory = sampleMemory(program.pid, 200)
    const stopCpu = sampleCpu(program.pid)
    const started = performance.now()
    const outcomes = await openAll(crowd, link, receiverTimeoutMs)
    const totalMs = performance.now() - started
    const cpu = stopCpu()
    const peak = stopMemory()
    page.close()
    await checkSaved(crowd, outcomes, share.expected)
    const done = outcomes.filter((o) => o.state === 'complete')
    const run = {
      receivers: n,
      intact: outcomes.filter((o) => o.intact).length,
      totalS: seconds(totalMs),
      receiverMedianS: done.length ? seconds(median(done.map((o) => o.ms))) : null,
      receiverMaxS: done.length ? seconds(Math.max(...done.map((o) => o.ms))) : null,
      senderIdleRssMiB: mib(idle.rss),
      senderPeakRssMiB: mib(peak.rss),
      senderIdlePssMiB: mib(idle.pss),
      senderPeakPssMiB: mib(peak.pss),
      senderCpuSeconds: Number(cpu.cpuSeconds.toFixed(1)),
      senderPeakCores: Number(cpu.peakCores.toFixed(2)),
      loadAverage: [loadAtStart, load()],
      swarm: swarm.stop(),
      outcomes: grouped(outcomes),
      receiverSeconds: outcomes.map((o) => o.ms === undefined ? null : seconds(o.ms))
    }
    const problems = outcomes.filter((o) => !o.intact)
    if (problems.length) {
      run.failed = outcomes.map((o, i) => ({ receiver: i, ...o })).filter((o) => !o.intact)
      process.exitCode = 1
    }
    return run
  } finally {
    await closeCrowd(crowd)
    await program.stop()
  }
}

async function loadFigures () {
  const out = {}
  for (const kind of shares) {
    const share = await makeShare(kind)
    const runs = []
    for (const n of receiverCounts) {
      const run = await loadRun(share, n)
      console.log(`  ${share.label}, ${n} receiver(s): ${JSON.stringify({ ...run, receiverSeconds: undefined })}`)
      runs.push(run)
    }
    const base = runs.find((r) => r.receivers === Math.min(...receiverCounts))
    for (const run of runs) run.timeVsFewest = base?.totalS ? Number((run.totalS / base.totalS).toFixed(2)) : null
    out[share.label] = runs
    console.log(`${share.label}: ${runs.map((r) => `${r.receivers} → ${r.totalS} s (×${r.timeVsFewest}), ${r.intact}/${r.receivers} intact, sender peak ${r.senderPeakRssMiB - r.senderIdleRssMiB} MiB RSS over idle, ${r.senderCpuSeconds} s CPU`).join('; ')}`)
    rmSync(share.path, { recursive: true, force: true })
  }
  return out
}

// A share limited to `limit` downloads, with `limitReceivers` racing for it.
async function limitFigures () {
  const share = await makeShare('file', limitSize)
  const loadAtStart = load()
  const { program, page } = await programSharing({ display: x.display, executable: programPath, path: share.path, trackerUrl: tracker.url })
  let crowd = []
  try {
    crowd = await launchCrowd(limitReceivers)
    // Whatever goes wrong in the share page is reported with the outcome.
    await page.evaluate(`window.benchErrors = [];
      addEventListener('error', (e) => benchErrors.push(String(e.error?.stack || e.message)));
      addEventListener('unhandledrejection', (e) => benchErrors.push(String(e.reason?.stack || e.reason))); true`)
    const link = await startSharing(page, { maxDownloads: limit })
    const counter = await watchDownloadCounter(page)
    const started = performance.now()
    const opened = crowd.map(async (r) => {
      if (r.failed) return
      await r.open(link, download.origin).catch((err) => { r.failed = err.message.split('\n')[0] })
    })
    await Promise.all(opened)
    // The share ends by itself: its window closes.
    let endedS = null
    try {
      await waitUntil(async () => !(await program.pages()).some((t) => t.url === shareUrl(share.path)),
        { timeoutMs: receiverTimeoutMs, intervalMs: 250, what: 'the limited share to end' })
      endedS = seconds(performance.now() - started)
    } catch {}
    const sharePage = endedS === null
      ? await page.evaluate(`({ status: document.getElementById('status').textContent,
          downloads: document.getElementById('downloadsEl')?.textContent, errors: window.benchErrors })`).catch((err) => err.message)
      : undefined
    const live = crowd.filter((r) => !r.failed)
    const states = await settledStates(live, { timeoutMs: settleMs })
    const outcomes = crowd.map((r) => r.failed ? { state: 'failed', status: String(r.failed) } : states[live.indexOf(r)])
    await checkSaved(crowd, outcomes, share.expected)
    const expectedTexts = counterTexts(limit)
    const result = {
      size: `${limitSize / MiB} MiB`,
      limit,
      receivers: limitReceivers,
      counterTexts: counter,
      counted: counter.length ? Number(counter.at(-1).split('/')[0]) : null,
      shareEndedAfterS: endedS,
      sharePage,
      complete: outcomes.filter((o) => o.state === 'complete').length,
      intact: outcomes.filter((o) => o.intact).length,
      outcomes: grouped(outcomes),
      loadAverage: [loadAtStart, load()]
    }
    result.holds = endedS !== null && JSON.stringify(counter) === JSON.stringify(expectedTexts) &&
      result.intact >= limit && result.intact === result.complete
    if (!result.holds) process.exitCode = 1
    return result
  } finally {
    page.close()
    await closeCrowd(crowd)
    await program.stop()
  }
}

// --- Run -----------------------------------------------------------------------

const buildDir = env('PELLVANE_BUILD_DIR', join(repo, 'build/bench'))
const programPath = join(buildDir, 'pellvane')
let x, tracker, download
const results = { when: new Date().toISOString(), quick, loadAverageAtStart: load() }
try {
  x = await startXvfb()
  tracker = await startTracker()
  download = await startStaticServer(join(repo, 'web/download/dist'))
  if (!statSync(join(repo, 'web/download/dist/index.html'), { throwIfNoEntry: false })) throw new Error('build the download page first (bench/load/run.sh does)')
  if (parts.includes('load')) results.load = await loadFigures()
  if (parts.includes('limit')) {
    results.limit = await limitFigures()
    console.log(`limit: ${JSON.stringify(results.limit)}`)
  }
  results.loadAverageAtEnd = load()
  const out = join(repo, 'bench/results')
  mkdirSync(out, { recursive: true })
  const file = quick ? 'load-quick.json' : 'load.json'
  writeFileSync(join(out, file), JSON.stringify(results, null, 2) + '\n')
  console.log(`written to bench/results/${file}`)
} finally {
  await download?.stop()
  await tracker?.stop()
  await x?.stop()
  rmSync(scratch, { recursive: true, force: true })
}
