// The streamed share of the real program, each figure beside its baseline in
// the same run (run inside scripts/in-netns.sh by bench/share/run.sh):
//  - live: "Start sharing" to "Live" for files of several sizes and a folder
//    of small files, beside a plain page of the same engine seeding the same
//    files as `File`s from disk, and `sha1sum` over the same data; the
//    program's peak memory (its process tree) beside the idle program;
//  - throughput: one share to one receiver (a plain receiver page), from the
//    program and from a plain page (browser to browser);
//  - largest: the largest file shared by the program and received whole,
//    checked against the sender's file.
// Figures only: nothing is asserted but the received data's integrity.
import { spawnSync } from 'node:child_process'
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs'
import { createServer } from 'node:http'
import { createRequire } from 'node:module'
import { loadavg, tmpdir } from 'node:os'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { Program, waitUntil } from '../../tests/program/support/program.mjs'
import { CHROMIUM_ARGS } from '../../tests/program/support/receiver.mjs'
import { startTracker } from '../../tests/program/support/servers.mjs'
import { startXvfb } from '../../tests/program/support/xvfb.mjs'
import { LOCAL_WEBRTC_FLAGS, useLocalTracker } from '../../tests/program/share_window_support.mjs'
import { bundlePageScript } from '../support/page_bundle.mjs'
import { programSharing } from './program_sharing.mjs'
import { childPids, sampleMemory, treeCpuSeconds, treeMemory } from '../support/process_tree.mjs'
import { writeRandomFile } from '../support/random_file.mjs'
import { pieceDigest } from '../support/piece_digest.mjs'
import { parseSize, sizeLabel } from '../support/sizes.mjs'

const here = dirname(fileURLToPath(import.meta.url))
const uiRequire = createRequire(join(here, '../../ui/package.json'))
const { chromium } = uiRequire('playwright-core')

const MiB = 1024 * 1024
const quick = process.env.PELLVANE_BENCH_QUICK === '1'
const env = (name, fallback) => process.env[name] || fallback

const sizes = env('PELLVANE_BENCH_SIZES', quick ? '4M' : '100M,1G,8G').split(',').map(parseSize)
const smallCount = Number(env('PELLVANE_BENCH_SMALL', quick ? 50 : 1000))
const runs = Number(env('PELLVANE_BENCH_RUNS', quick ? 1 : 3))
const throughputSize = parseSize(env('PELLVANE_BENCH_THROUGHPUT', quick ? '4M' : '100M'))
const largestSize = parseSize(env('PELLVANE_BENCH_LARGEST', quick ? '16M' : '8G'))
// Plain pages only for sizes up to this (8 GiB in a page takes long).
const plainMax = parseSize(env('PELLVANE_BENCH_PLAIN_MAX', '64G'))
const parts = env('PELLVANE_BENCH_PARTS', 'live,throughput,largest').split(',')
// Without the program: the plain pages only (to try the baselines alone).
const withProgram = env('PELLVANE_BENCH_PROGRAM', '1') === '1'
// Another build of the program beside this one (before and after a change).
const programBefore = process.env.PELLVANE_BENCH_PROGRAM_BEFORE
const SMALL_BYTES = 4096
const LONG = 3 * 3600 * 1000

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]
const load = () => Number(loadavg()[0].toFixed(2))
const mib = (kib) => Math.round(kib / 1024)

// --- Data ---------------------------------------------------------------------

// PELLVANE_BENCH_DATA: a folder whose data files are reused and kept (they
// take a while to write); by default a scratch folder, removed at the end.
const keptData = process.env.PELLVANE_BENCH_DATA
if (keptData) mkdirSync(keptData, { recursive: true })
const scratch = keptData || mkdtempSync(join(env('PELLVANE_BENCH_DIR', tmpdir()), 'pellvane-bench-share-'))
const dataFiles = new Map() // size → path

function randomFile (path, bytes) {
  if (keptData && existsSync(path) && statSync(path).size === bytes) return path
  return writeRandomFile(path, bytes)
}

function dataFile (bytes) {
  if (!dataFiles.has(bytes)) dataFiles.set(bytes, randomFile(join(scratch, `data-${sizeLabel(bytes).replace(' ', '')}.bin`), bytes))
  return dataFiles.get(bytes)
}

function smallFolder () {
  const folder = join(scratch, 'Small')
  mkdirSync(folder, { recursive: true })
  for (let i = 0; i < smallCount; i++) randomFile(join(folder, `f${String(i).padStart(4, '0')}.bin`), SMALL_BYTES)
  return folder
}

const filesOf = (path) => statSync(path).isDirectory() ? readdirSync(path).sort().map((n) => join(path, n)) : [path]

// --- Page cache: cold when this user may drop it, else warm for everyone ------

function dropCaches () {
  spawnSync('sync')
  try {
    writeFileSync('/proc/sys/vm/drop_caches', '3')
    return true
  } catch {
    return false
  }
}
const cache = env('PELLVANE_BENCH_CACHE', 'cold') === 'cold' && dropCaches() ? 'cold' : 'warm'

function prepareCache (paths) {
  if (cache === 'cold') return dropCaches()
  for (const path of paths) spawnSync('cat', [path], { stdio: ['ignore', 'ignore', 'ignore'] })
}

// --- The plain pages --------------------------------------------------------

async function plainServer () {
  const js = await bundlePageScript(join(here, 'plain.js'))
  const html = '<!doctype html><meta charset="utf-8"><title>plain</title><input type="file" id="files" multiple><script type="module" src="/plain.js"></script>'
  const server = createServer((req, res) => {
    if (req.url === '/') return res.writeHead(200, { 'Content-Type': 'text/html' }).end(html)
    if (req.url === '/plain.js') return res.writeHead(200, { 'Content-Type': 'text/javascript' }).end(js)
    res.writeHead(404).end()
  })
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
  return { origin: `http://127.0.0.1:${server.address().port}`, stop: () => { server.closeAllConnections(); server.close() } }
}

async function plainPage (browser) {
  const context = await browser.newContext({ permissions: ['microphone'] })
  await context.addInitScript((url) => { globalThis.WEBTORRENT_ANNOUNCE = [url] }, tracker.url)
  const page = await context.newPage()
  await page.goto(plain.origin + '/')
  await page.waitForFunction(() => typeof window.seedChosen === 'function')
  return { page, close: () => context.close().catch(() => {}) }
}

// A plain page seeding `paths` (File objects backed by the files on disk),
// in the test browser or in a bare Qt web view (the program's engine).
async function plainSeed (paths, store, engine = 'chromium') {
  if (engine === 'qt') return qtPlainSeed(paths, store)
  const seeder = await plainPage(seederBrowser)
  await seeder.page.setInputFiles('#files', paths)
  prepareCache(paths)
  const seeded = await seeder.page.evaluate((store) => window.seedChosen({ store }), store, { timeout: LONG })
  return { ...seeded, pid: seederPid, close: seeder.close }
}

async function qtPlainSeed (paths, store) {
  const view = await Program.start({
    display: x.display,
    program: join(buildDir, 'bench', 'shell', 'pellvane_bench_bare_view'),
    args: [plain.origin + '/'],
    env: { QTWEBENGINE_CHROMIUM_FLAGS: LOCAL_WEBRTC_FLAGS }
  })
  let page
  const close = async () => { page?.close(); await view.stop() }
  try {
    page = await view.attach((url) => url.startsWith(plain.origin))
    await useLocalTracker(page, tracker.url)
    await waitUntil(() => page.evaluate('typeof window.seedChosen === "function"'), { what: 'the plain page' })
    // File objects backed by the files, as a file chooser gives them.
    const { root } = await page.send('DOM.getDocument')
    const { nodeId } = await page.send('DOM.querySelector', { nodeId: root.nodeId, selector: '#files' })
    await page.send('DOM.setFileInputFiles', { nodeId, files: paths })
    prepareCache(paths)
    const seeded = await page.evaluate(`window.seedChosen({ store: ${JSON.stringify(store)} })`, { timeoutMs: LONG })
    return { ...seeded, pid: view.pid, close }
  } catch (err) {
    await close()
    throw err
  }
}

async function receive (magnetURI) {
  const receiver = await plainPage(receiverBrowser)
  try {
    return await receiver.page.evaluate((magnet) => window.receive(magnet), magnetURI)
  } finally {
    await receiver.close()
  }
}

// --- The program ------------------------------------------------------------

const LIVE_ON_CLICK = `new Promise((resolve) => {
  const status = document.getElementById('status')
  const started = performance.now()
  const marks = {}
  const check = () => {
    const text = status.textContent
    if (text.startsWith('Seeding') && marks.builtMs === undefined) marks.builtMs = performance.now() - started
    const error = status.querySelector('.error')
    if (error) { observer.disconnect(); resolve({ error: error.textContent }) }
    if (text.startsWith('Live')) {
      observer.disconnect()
      resolve({ ms: performance.now() - started, ...marks, link: document.getElementById('link').value })
    }
  }
  const observer = new MutationObserver(check)
  observer.observe(status, { childList: true, characterData: true, subtree: true })
  document.getElementById('startBtn').click()
})`

// Counts the page's requests for pieces (the store's XMLHttpRequests).
const COUNT_PIECE_REQUESTS = `(() => {
  globalThis.pieceRequests = 0
  const open = XMLHttpRequest.prototype.open
  XMLHttpRequest.prototype.open = function (method, url, ...rest) {
    if (String(url).includes('/.pellvane-piece/')) {
      globalThis.pieceRequests++
      globalThis.pieceRoute = String(url).replace(/[0-9]+$/, '')
    }
    return open.call(this, method, url, ...rest)
  }
  return true
})()`

// The program with a share window for `path`, announcing to the local tracker.
const startSharingProgram = (path, executable = join(buildDir, 'pellvane')) =>
  programSharing({ display: x.display, executable, path, trackerUrl: tracker.url })

// The idle program's memory: the least of a few samples a little apart.
async function idleMemory (pid) {
  const samples = []
  for (let i = 0; i < 5; i++) {
    samples.push(treeMemory(pid))
    await new Promise((resolve) => setTimeout(resolve, 200))
  }
  return { rss: Math.min(...samples.map((s) => s.rss)), pss: Math.min(...samples.map((s) => s.pss)) }
}

// "Start sharing" to "Live", with the peak memory until a second after.
async function programLive (path, paths) {
  const { program, page } = await startSharingProgram(path)
  try {
    const idle = await idleMemory(program.pid)
    prepareCache(paths)
    const stop = sampleMemory(program.pid)
    const live = await page.evaluate(LIVE_ON_CLICK, { timeoutMs: LONG })
    if (live.error) throw new Error(`the share failed: ${live.error}`)
    await new Promise((resolve) => setTimeout(resolve, 1000))
    const peak = stop()
    page.close()
    return { ms: live.ms, builtMs: live.builtMs, idleRssMiB: mib(idle.rss), peakRssMiB: mib(peak.rss), idlePssMiB: mib(idle.pss), peakPssMiB: mib(peak.pss) }
  } finally {
    await program.stop()
  }
}

function sha1sum (paths) {
  prepareCache(paths)
  const started = process.hrtime.bigint()
  const done = spawnSync('sha1sum', paths, { stdio: ['ignore', 'ignore', 'inherit'] })
  if (done.status !== 0) throw new Error('sha1sum failed')
  return Number(process.hrtime.bigint() - started) / 1e6
}

// --- The parts ----------------------------------------------------------------

async function liveFigures () {
  const items = sizes.map((bytes) => ({ label: sizeLabel(bytes), path: dataFile(bytes) }))
  if (smallCount > 0) items.push({ label: `${smallCount} files of 4 KiB`, path: smallFolder(), small: true })
  const out = {}
  for (const item of items) {
    const paths = filesOf(item.path)
    const cheap = item.small || statSync(paths[0]).size <= 100 * MiB
    const samples = []
    for (let i = 0; i < runs; i++) {
      const sample = { loadAverage: load() }
      sample.program = await programLive(item.path, paths)
      if (item.small || statSync(paths[0]).size <= plainMax) {
        const file = await plainSeed(paths, 'file')
        sample.plainFileMs = file.ms
        await file.close()
      }
      // The pages' old way copies every piece into memory: small shares only.
      if (cheap) {
        const memory = await plainSeed(paths, 'memory')
        sample.plainMemoryMs = memory.ms
        await memory.close()
        const qtFile = await plainSeed(paths, 'file', 'qt')
        sample.qtPlainFileMs = qtFile.ms
        await qtFile.close()
      }
      sample.sha1sumMs = sha1sum(paths)
      console.log(`  ${item.label} run ${i + 1}: ${JSON.stringify(sample)}`)
      samples.push(sample)
    }
    const med = (pick) => samples.every((s) => pick(s) !== undefined) ? Math.round(median(samples.map(pick))) : null
    out[item.label] = {
      programMs: med((s) => s.program.ms),
      programBuiltMs: med((s) => s.program.builtMs),
      plainFileMs: med((s) => s.plainFileMs),
      plainMemoryMs: med((s) => s.plainMemoryMs),
      qtPlainFileMs: med((s) => s.qtPlainFileMs),
      sha1sumMs: med((s) => s.sha1sumMs),
      idleRssMiB: med((s) => s.program.idleRssMiB),
      peakRssMiB: med((s) => s.program.peakRssMiB),
      idlePssMiB: med((s) => s.program.idlePssMiB),
      peakPssMiB: med((s) => s.program.peakPssMiB),
      samples
    }
    console.log(`${item.label}: ${JSON.stringify({ ...out[item.label], samples: undefined })}`)
    // Big files go once measured, unless a later part shares them again.
    const bytes = statSync(paths[0]).size
    if (!keptData && !item.small && bytes !== throughputSize && bytes !== largestSize) {
      rmSync(item.path, { force: true })
      dataFiles.delete(bytes)
    }
  }
  return out
}

// The plain seeders beside the program: [name, store, engine].
// PELLVANE_BENCH_SEEDERS picks some by name.
const PLAIN_SEEDERS = [
  ['qtPlainFile', 'file', 'qt'],
  ['qtPlainMemory', 'memory', 'qt'],
  ['chromiumPlainFile', 'file', 'chromium'],
  ['chromiumPlainMemory', 'memory', 'chromium']
].filter(([name]) => !process.env.PELLVANE_BENCH_SEEDERS || process.env.PELLVANE_BENCH_SEEDERS.split(',').includes(name))

const mbPerSecond = (bytes, ms) => Number((bytes / 1e6 / (ms / 1000)).toFixed(1))

function transferFigures (received, path, expected) {
  if (received.digest !== expected) throw new Error(`${path} arrived damaged: ${received.digest} != ${expected}`)
  return {
    doneMs: Math.round(received.doneMs),
    firstByteMs: Math.round(received.firstByteMs),
    mbPerSecond: mbPerSecond(received.length, received.doneMs - received.firstByteMs),
    mbPerSecondFromAdd: mbPerSecond(received.length, received.doneMs)
  }
}

// The program sharing `path` to one receiver, with its peak memory meanwhile.
// Every piece of the live share read over the piece route by the page, with
// `inFlight` requests at a time: how fast the store could be fed (ms).
const readAllPieces = (count, inFlight) => `(async () => {
  const route = globalThis.pieceRoute
  const one = (index) => new Promise((resolve, reject) => {
    const xhr = new XMLHttpRequest()
    xhr.open('GET', route + index)
    xhr.responseType = 'arraybuffer'
    xhr.onload = () => xhr.status === 200 ? resolve() : reject(new Error('status ' + xhr.status))
    xhr.onerror = () => reject(new Error('failed'))
    xhr.send()
  })
  const started = performance.now()
  let next = 0
  const lane = async () => { while (next < ${count}) await one(next++) }
  await Promise.all(Array.from({ length: ${inFlight} }, lane))
  return performance.now() - started
})()`

async function programTransfer (path, expected, { measureRoute = false, executable } = {}) {
  const { program, page } = await startSharingProgram(path, executable)
  try {
    const idle = await idleMemory(program.pid)
    await page.evaluate(COUNT_PIECE_REQUESTS)
    const stop = sampleMemory(program.pid, 200)
    const live = await page.evaluate(LIVE_ON_CLICK, { timeoutMs: LONG })
    if (live.error) throw new Error(`the share failed: ${live.error}`)
    const magnet = decodeURIComponent(live.link.slice(live.link.indexOf('#') + 1))
    const requestsAtLive = await page.evaluate('globalThis.pieceRequests')
    const cpu = [treeCpuSeconds(program.pid), treeCpuSeconds(receiverPid)]
    const received = await receive(magnet)
    const cpuSeconds = { seeder: treeCpuSeconds(program.pid) - cpu[0], receiver: treeCpuSeconds(receiverPid) - cpu[1] }
    const pieceRequests = await page.evaluate('globalThis.pieceRequests') - requestsAtLive
    const pieces = Math.ceil(received.length / received.pieceLength)
    const route = {}
    if (measureRoute) {
      // The live program's own processor time, with nothing to send.
      const idleCpu = treeCpuSeconds(program.pid)
      await new Promise((resolve) => setTimeout(resolve, 5000))
      route.idleCpuSecondsPerSecond = Number(((treeCpuSeconds(program.pid) - idleCpu) / 5).toFixed(2))
      for (const inFlight of [1, 4]) {
        const cpu = treeCpuSeconds(program.pid)
        route[`inFlight${inFlight}MBps`] = mbPerSecond(received.length, await page.evaluate(readAllPieces(pieces, inFlight), { timeoutMs: LONG }))
        route[`inFlight${inFlight}CpuSeconds`] = Number((treeCpuSeconds(program.pid) - cpu).toFixed(1))
      }
    }
    const peak = stop()
    page.close()
    return {
      ...transferFigures(received, path, expected),
      pieces,
      pieceRequests,
      route,
      cpuSeconds,
      idleRssMiB: mib(idle.rss),
      peakRssMiB: mib(peak.rss),
      idlePssMiB: mib(idle.pss),
      peakPssMiB: mib(peak.pss)
    }
  } finally {
    await program.stop()
  }
}

async function plainTransfer (path, expected, store, engine) {
  const seeded = await plainSeed([path], store, engine)
  try {
    const cpu = [treeCpuSeconds(seeded.pid), treeCpuSeconds(receiverPid)]
    const received = await receive(seeded.magnetURI)
    const cpuSeconds = { seeder: treeCpuSeconds(seeded.pid) - cpu[0], receiver: treeCpuSeconds(receiverPid) - cpu[1] }
    return { ...transferFigures(received, path, expected), cpuSeconds }
  } finally {
    await seeded.close()
  }
}

async function throughputFigures () {
  const path = dataFile(throughputSize)
  const pieceLength = Math.min(uiRequire('piece-length')(throughputSize), 4 * MiB)
  const expected = await pieceDigest(path, pieceLength)
  const samples = []
  for (let i = 0; i < runs; i++) {
    const sample = { loadAverage: load() }
    if (withProgram) sample.program = await programTransfer(path, expected, { measureRoute: true })
    if (programBefore) sample.programBefore = await programTransfer(path, expected, { measureRoute: true, executable: programBefore })
    for (const [name, store, engine] of PLAIN_SEEDERS) sample[name] = await plainTransfer(path, expected, store, engine)
    console.log(`  throughput run ${i + 1}: ${JSON.stringify(sample)}`)
    samples.push(sample)
  }
  const out = { size: sizeLabel(throughputSize) }
  const programs = [...(withProgram ? ['program'] : []), ...(programBefore ? ['programBefore'] : [])]
  for (const name of [...programs, ...PLAIN_SEEDERS.map(([name]) => name)]) {
    out[name] = {
      mbPerSecond: median(samples.map((s) => s[name].mbPerSecond)),
      doneMs: median(samples.map((s) => s[name].doneMs)),
      seederCpuSeconds: Number(median(samples.map((s) => s[name].cpuSeconds.seeder)).toFixed(1)),
      receiverCpuSeconds: Number(median(samples.map((s) => s[name].cpuSeconds.receiver)).toFixed(1))
    }
  }
  for (const name of programs) {
    out[name].pieceRequestsPerPiece = Number(median(samples.map((s) => s[name].pieceRequests / s[name].pieces)).toFixed(2))
    out[name].routeInFlight1MBps = median(samples.map((s) => s[name].route.inFlight1MBps))
    out[name].routeInFlight4MBps = median(samples.map((s) => s[name].route.inFlight4MBps))
    out[name].routeCpuSeconds = median(samples.map((s) => s[name].route.inFlight1CpuSeconds))
    out[name].idleCpuSecondsPerSecond = median(samples.map((s) => s[name].route.idleCpuSecondsPerSecond))
  }
  out.samples = samples
  console.log(`throughput: ${JSON.stringify({ ...out, samples: undefined })}`)
  return out
}

async function largestFigures () {
  const path = dataFile(largestSize)
  const pieceLength = Math.min(uiRequire('piece-length')(largestSize), 4 * MiB)
  const expected = await pieceDigest(path, pieceLength)
  const loadAtStart = load()
  const figures = await programTransfer(path, expected)
  const out = { size: sizeLabel(largestSize), intact: true, loadAverage: [loadAtStart, load()], ...figures }
  console.log(`largest: ${JSON.stringify(out)}`)
  return out
}

// --- Run -----------------------------------------------------------------------

const buildDir = env('PELLVANE_BUILD_DIR', join(here, '../../build/bench'))
let x, tracker, plain, seederBrowser, receiverBrowser, seederPid, receiverPid
const results = { when: new Date().toISOString(), cache, runs, loadAverageAtStart: load() }
try {
  x = await startXvfb()
  tracker = await startTracker()
  plain = await plainServer()
  const launch = () => chromium.launch({ executablePath: '/usr/bin/chromium', args: CHROMIUM_ARGS, headless: true })
  // Each browser's process tree, for its processor time.
  const launchedPid = async () => {
    const before = new Set(childPids(process.pid))
    const browser = await launch()
    return [browser, childPids(process.pid).find((pid) => !before.has(pid))]
  }
  ;[seederBrowser, seederPid] = await launchedPid()
  ;[receiverBrowser, receiverPid] = await launchedPid()
  results.browser = seederBrowser.version()
  console.log(`page cache: ${cache}; plain pages on Chromium ${results.browser}`)
  if (parts.includes('live')) results.live = await liveFigures()
  if (parts.includes('throughput')) results.throughput = await throughputFigures()
  if (parts.includes('largest')) results.largest = await largestFigures()
  results.loadAverageAtEnd = load()
  const out = join(here, '../results')
  mkdirSync(out, { recursive: true })
  writeFileSync(join(out, quick ? 'share-quick.json' : 'share.json'), JSON.stringify(results, null, 2) + '\n')
  console.log(`written to bench/results/${quick ? 'share-quick.json' : 'share.json'}`)
} finally {
  await seederBrowser?.close().catch(() => {})
  await receiverBrowser?.close().catch(() => {})
  plain?.stop()
  await tracker?.stop()
  await x?.stop()
  if (!keptData) rmSync(scratch, { recursive: true, force: true })
}
