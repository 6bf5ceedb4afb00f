// How fast one share reaches one receiver, each way beside the others in the
// same run, the cases interleaved (run inside scripts/in-netns.sh by run.sh):
//  - raw, raw64k: a bare RTCDataChannel between the two Chromium browsers,
//    the send buffer kept up to 4 MiB (the ceiling) or at 64 KiB with a wait
//    for the low-water event each time (as the engine's peer library does);
//  - rawQt, rawQt64k: the same from a bare Qt web view (the program's engine);
//  - plain, plainTuned: plain WebTorrent browser to browser (the baseline),
//    the seeder reading `File`s from disk, without and with the pages' own
//    engine settings;
//  - qtPlain: the same plain seeder in a bare Qt web view;
//  - programPage: the program to the download page;
//  - programPlain: the program to a plain WebTorrent receiver;
//  - programPageBefore, programPlainBefore: the same from another build
//    (PELLVANE_BENCH_BEFORE: a folder with its `pellvane` and its download
//    page in `download/`), to weigh a change in the same run.
// Figures: MB/s from the first byte to the last, and the processor time of the
// sender's and the receiver's process trees per MB. Nothing is asserted but
// that the bytes arrived whole.
import { createHash } from 'node:crypto'
import { createReadStream, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { createRequire } from 'node:module'
import { loadavg, tmpdir } from 'node:os'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { Program, waitUntil } from '../../tests/program/support/program.mjs'
import { ReceivingBrowser } from '../../tests/program/support/download_page.mjs'
import { CHROMIUM_ARGS, toLocalLink } from '../../tests/program/support/receiver.mjs'
import { startStaticServer, startTracker } from '../../tests/program/support/servers.mjs'
import { startXvfb } from '../../tests/program/support/xvfb.mjs'
import { LOCAL_WEBRTC_FLAGS, startSharing, useLocalTracker } from '../../tests/program/share_window_support.mjs'
import { parseSize, sizeLabel } from '../support/sizes.mjs'
import { bundlePageScript } from '../support/page_bundle.mjs'
import { childPids, sampleMemory, treeCpuSeconds } from '../support/process_tree.mjs'
import { writeRandomFile } from '../support/random_file.mjs'
import { busiest, threadTicks } from './threads.mjs'
import { pieceDigest } from '../support/piece_digest.mjs'
import { programSharing } from '../share/program_sharing.mjs'

const here = dirname(fileURLToPath(import.meta.url))
const uiRequire = createRequire(join(here, '../../ui/package.json'))
const { chromium } = uiRequire('playwright-core')

const MiB = 1024 * 1024
const LONG = 3 * 3600 * 1000
const env = (name, fallback) => process.env[name] || fallback

const sizes = env('PELLVANE_BENCH_SIZES', '100M').split(',').map(parseSize)
const runs = Number(env('PELLVANE_BENCH_RUNS', '3'))
const before = process.env.PELLVANE_BENCH_BEFORE
const ALL_CASES = ['raw', 'raw64k', 'rawQt', 'rawQt64k', 'plain', 'plainTuned', 'qtPlain', 'programPage', 'programPlain', 'programPageBefore', 'programPlainBefore']
const cases = env('PELLVANE_BENCH_CASES', ALL_CASES.filter((name) => before || !name.endsWith('Before')).join(',')).split(',')
const buildDir = env('PELLVANE_BUILD_DIR', join(here, '../../build/bench'))

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]
const load = () => Number(loadavg()[0].toFixed(2))
const mb = (bytes) => bytes / 1e6

// The raw channel's settings: 16 KiB messages, as the engine's blocks.
const RAW = { message: 16 * 1024, high: 4 * MiB, low: 1 * MiB }
const RAW_64K = { message: 16 * 1024, high: 64 * 1024, low: 64 * 1024 }

async function fileSha256 (path) {
  const hash = createHash('sha256')
  for await (const chunk of createReadStream(path, { highWaterMark: 4 * MiB })) hash.update(chunk)
  return hash.digest('hex')
}

// --- The stage ----------------------------------------------------------------

let x, tracker, download, downloadBefore, plainSite, scratch, seeder, receiver

async function launchBrowser () {
  const before = new Set(childPids(process.pid))
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: CHROMIUM_ARGS, headless: true })
  return { browser, pid: childPids(process.pid).find((pid) => !before.has(pid)) }
}

// The plain page: the share benchmark's plain seeder and receiver, the raw
// channel, and the pages' engine settings to apply on demand.
async function startPlainSite () {
  const script = await bundlePageScript({
    stdin: "import '../share/plain.js'\nimport './raw.js'\nimport './tuned.js'\n",
    resolveDir: here
  })
  return startStaticServer(null, {
    pages: {
      '/': { body: '<!doctype html><meta charset="utf-8"><title>plain</title><input type="file" id="files"><script type="module" src="/plain.js"></script>' },
      '/plain.js': { type: 'text/javascript', body: script }
    }
  })
}

// A page of the plain site: { evaluate(fn, arg), setFiles, close }. The
// sender's in a context of its own; the receiver's in the receiving browser,
// whose profile is on disk as a user's is (without one the download page's
// private files would live in memory, at quite another cost).
async function chromiumPage (side) {
  let page, close
  if (side === 'receiver') {
    page = await receiver.context.newPage()
    close = () => page.close().catch(() => {})
  } else {
    const context = await seeder.browser.newContext({ permissions: ['microphone'] })
    await context.addInitScript((url) => { globalThis.WEBTORRENT_ANNOUNCE = [url] }, tracker.url)
    page = await context.newPage()
    close = () => context.close().catch(() => {})
  }
  await page.goto(plainSite.origin + '/')
  await page.waitForFunction(() => typeof window.rawOffer === 'function')
  return {
    pid: side === 'receiver' ? receiver.pid : seeder.pid,
    evaluate: (fn, arg) => page.evaluate(fn, arg),
    setFiles: (paths) => page.setInputFiles('#files', paths),
    close
  }
}

// The same page in a bare Qt web view: the program's engine, nothing else.
async function qtPage () {
  const view = await Program.start({
    display: x.display,
    program: join(buildDir, 'bench', 'shell', 'pellvane_bench_bare_view'),
    args: [plainSite.origin + '/'],
    env: { QTWEBENGINE_CHROMIUM_FLAGS: LOCAL_WEBRTC_FLAGS }
  })
  try {
    const session = await view.attach((url) => url.startsWith(plainSite.origin))
    await useLocalTracker(session, tracker.url)
    await waitUntil(() => session.evaluate('typeof window.rawOffer === "function"'), { what: 'the plain page' })
    return {
      pid: view.pid,
      evaluate: (fn, arg) => session.evaluate(`(${fn})(${JSON.stringify(arg)})`, { timeoutMs: LONG }),
      setFiles: async (paths) => {
        const { root } = await session.send('DOM.getDocument')
        const { nodeId } = await session.send('DOM.querySelector', { nodeId: root.nodeId, selector: '#files' })
        await session.send('DOM.setFileInputFiles', { nodeId, files: paths })
      },
      close: async () => { session.close(); await view.stop() }
    }
  } catch (err) {
    await view.stop()
    throw err
  }
}

// Processor time of the sender's and the receiver's trees while `work` runs,
// and of their busiest threads.
async function timed (senderPid, receiverPid, work) {
  const cpu = [treeCpuSeconds(senderPid), treeCpuSeconds(receiverPid)]
  const threads = [threadTicks(senderPid), threadTicks(receiverPid)]
  const stop = sampleMemory(receiverPid, 250)
  const out = await work()
  const peak = stop()
  return {
    ...out,
    senderCpu: treeCpuSeconds(senderPid) - cpu[0],
    receiverCpu: treeCpuSeconds(receiverPid) - cpu[1],
    threads: [threadTicks(senderPid), threadTicks(receiverPid)].map((after, i) => [threads[i], after]),
    receiverPeakPssMiB: Math.round(peak.pss / 1024)
  }
}

function figures (bytes, { firstMs, doneMs, senderCpu, receiverCpu, receiverPeakPssMiB, threads }) {
  const [senderThreads, receiverThreads] = threads.map(([before, after]) => busiest(before, after, mb(bytes)))
  return {
    mbPerSecond: Number((mb(bytes) / ((doneMs - firstMs) / 1000)).toFixed(2)),
    seconds: Number(((doneMs - firstMs) / 1000).toFixed(1)),
    senderCpuMsPerMB: Math.round(senderCpu * 1000 / mb(bytes)),
    receiverCpuMsPerMB: Math.round(receiverCpu * 1000 / mb(bytes)),
    receiverPeakPssMiB,
    senderThreads,
    receiverThreads
  }
}

// --- The cases ------------------------------------------------------------------

async function rawCase (bytes, engine, settings) {
  const sender = engine === 'qt' ? await qtPage() : await chromiumPage('seeder')
  const far = await chromiumPage('receiver')
  try {
    const offer = await sender.evaluate(() => window.rawOffer())
    const answer = await far.evaluate(([sdp, n]) => window.rawAnswer(sdp, n), [offer, bytes])
    await sender.evaluate((sdp) => window.rawAccept(sdp), answer)
    const out = await timed(sender.pid, receiver.pid, async () => {
      const sent = sender.evaluate((opts) => window.rawSend(opts), { bytes, ...settings })
      const received = await far.evaluate(() => window.rawReceived)
      await sent
      return received
    })
    if (out.length !== bytes) throw new Error(`the raw channel brought ${out.length} of ${bytes} bytes`)
    return figures(bytes, out)
  } finally {
    await sender.close()
    await far.close()
  }
}

// A plain WebTorrent receiver (pieces hashed, not kept) for `magnet`.
async function plainReceive (bytes, senderPid, magnet, expected) {
  const page = await chromiumPage('receiver')
  try {
    const out = await timed(senderPid, receiver.pid, async () => {
      const got = await page.evaluate((m) => window.receive(m), magnet)
      return { ...got, firstMs: got.firstByteMs }
    })
    if (out.digest !== expected) throw new Error(`the plain receiver got damaged data: ${out.digest}`)
    return figures(bytes, out)
  } finally {
    await page.close()
  }
}

async function plainCase (bytes, path, expected, engine, tuned) {
  const sender = engine === 'qt' ? await qtPage() : await chromiumPage('seeder')
  try {
    await sender.setFiles([path])
    if (tuned) await sender.evaluate(() => window.useTunedEngine())
    const { magnetURI } = await sender.evaluate((store) => window.seedChosen({ store }), 'file')
    return await plainReceive(bytes, sender.pid, magnetURI, expected.pieces)
  } finally {
    await sender.close()
  }
}

// The download page's own marks: its first piece shown and every file ready.
function markTransfer () {
  const t = (window.__transfer = {})
  const check = () => {
    const progress = document.getElementById('progress')
    if (t.firstMs === undefined && progress && Number(progress.value) > 0) t.firstMs = performance.now()
    const buttons = [...document.querySelectorAll('#fileList button')]
    if (buttons.length > 0 && buttons.every((b) => !b.disabled)) t.doneMs = performance.now()
    else setTimeout(check, 20)
  }
  window.addEventListener('DOMContentLoaded', check)
}

async function downloadPageReceive (bytes, senderPid, link, expectedSha256, origin) {
  const page = await receiver.context.newPage()
  try {
    await page.addInitScript(markTransfer)
    const out = await timed(senderPid, receiver.pid, async () => {
      await page.goto(toLocalLink(link, origin))
      await page.waitForFunction(() => window.__transfer.doneMs !== undefined || document.querySelector('#status.error'), null, { timeout: LONG, polling: 100 })
      const marks = await page.evaluate(() => ({ ...window.__transfer, error: document.querySelector('#status.error')?.textContent }))
      if (marks.error) throw new Error(`the download page failed: ${marks.error}`)
      return marks
    })
    const [saved] = await Promise.all([page.waitForEvent('download', { timeout: LONG }), page.locator('#fileList button').first().click()])
    const got = await fileSha256(await saved.path())
    if (got !== expectedSha256) throw new Error(`the download page saved damaged data: ${got}`)
    return figures(bytes, out)
  } finally {
    await page.close().catch(() => {})
    await forgetShares(origin)
  }
}

// The next visit must not resume from what this one kept.
async function forgetShares (origin) {
  const page = await receiver.context.newPage()
  try {
    // Any document of the page's origin will do; this one runs nothing.
    await page.route(`${origin}/blank`, (route) => route.fulfill({ contentType: 'text/html', body: '<!doctype html>' }))
    await page.goto(`${origin}/blank`)
    await page.evaluate(async () => {
      const root = await navigator.storage.getDirectory()
      for await (const name of root.keys()) await root.removeEntry(name, { recursive: true })
    })
  } finally {
    await page.close()
  }
}

// Counts the share page's piece requests (the store's XMLHttpRequests) and
// the most open at once.
const COUNT_PIECE_REQUESTS = `(() => {
  const counts = globalThis.pieceRequests = { all: 0, open: 0, mostOpen: 0 }
  const open = XMLHttpRequest.prototype.open
  XMLHttpRequest.prototype.open = function (method, url, ...rest) {
    if (String(url).includes('/.pellvane-piece/')) {
      counts.all++
      counts.mostOpen = Math.max(counts.mostOpen, ++counts.open)
      this.addEventListener('loadend', () => counts.open--)
    }
    return open.call(this, method, url, ...rest)
  }
})()`

// One program sharing `path` for both of its receivers, in an order that
// alternates between runs; `suffix` names the build ('' or 'Before').
async function programCases (bytes, path, expected, wanted, run, suffix) {
  const executable = suffix ? join(before, 'pellvane') : join(buildDir, 'pellvane')
  const pageOrigin = suffix ? downloadBefore.origin : download.origin
  const { program, page } = await programSharing({ display: x.display, executable, path, trackerUrl: tracker.url })
  try {
    await page.evaluate(COUNT_PIECE_REQUESTS)
    const link = await startSharing(page, { timeoutMs: LONG })
    const magnet = decodeURIComponent(link.slice(link.indexOf('#') + 1))
    const order = run % 2 ? [...wanted].reverse() : wanted
    const pieces = Math.ceil(bytes / Math.min(uiRequire('piece-length')(bytes), 4 * MiB))
    const out = {}
    for (const name of order) {
      const requests = await page.evaluate('globalThis.pieceRequests.all')
      await page.evaluate('globalThis.pieceRequests.mostOpen = 0')
      out[name] = name.startsWith('programPage')
        ? await downloadPageReceive(bytes, program.pid, link, expected.sha256, pageOrigin)
        : await plainReceive(bytes, program.pid, magnet, expected.pieces)
      const counts = await page.evaluate('globalThis.pieceRequests')
      out[name].pieceRequestsPerPiece = Number(((counts.all - requests) / pieces).toFixed(2))
      out[name].mostPieceRequestsOpen = counts.mostOpen
    }
    page.close()
    return out
  } finally {
    await program.stop()
  }
}

async function runOnce (bytes, path, expected, run) {
  const sample = { loadAverage: load() }
  const steps = [
    ['raw', () => rawCase(bytes, 'chromium', RAW)],
    ['raw64k', () => rawCase(bytes, 'chromium', RAW_64K)],
    ['rawQt', () => rawCase(bytes, 'qt', RAW)],
    ['rawQt64k', () => rawCase(bytes, 'qt', RAW_64K)],
    ['plain', () => plainCase(bytes, path, expected, 'chromium', false)],
    ['plainTuned', () => plainCase(bytes, path, expected, 'chromium', true)],
    ['qtPlain', () => plainCase(bytes, path, expected, 'qt', false)]
  ].filter(([name]) => cases.includes(name))
  for (const suffix of ['', 'Before']) {
    const programs = [`programPage${suffix}`, `programPlain${suffix}`].filter((name) => cases.includes(name))
    if (programs.length) steps.push(['program', () => programCases(bytes, path, expected, programs, run, suffix)])
  }
  // Every other run in the opposite order, so that no case always goes first.
  for (const [name, step] of run % 2 ? steps.reverse() : steps) {
    const out = await step()
    if (name === 'program') Object.assign(sample, out)
    else sample[name] = out
  }
  sample.loadAverageAfter = load()
  console.log(`  ${sizeLabel(bytes)} run ${run + 1}: ${JSON.stringify(sample)}`)
  return sample
}

function summary (samples) {
  const out = {}
  for (const name of ALL_CASES.filter((n) => samples.every((s) => s[n]))) {
    out[name] = {}
    for (const [key, value] of Object.entries(samples[0][name])) {
      if (typeof value === 'number') out[name][key] = median(samples.map((s) => s[name][key]))
    }
  }
  const ratio = (a, b, key = 'mbPerSecond') => out[a] && out[b] ? Number((out[a][key] / out[b][key]).toFixed(2)) : null
  out.ratios = {
    programPageToRaw: ratio('programPage', 'raw'),
    programPageToRawQt: ratio('programPage', 'rawQt'),
    programPageToPlain: ratio('programPage', 'plain'),
    programPlainToPlain: ratio('programPlain', 'plain'),
    plainToRaw: ratio('plain', 'raw'),
    raw64kToRaw: ratio('raw64k', 'raw'),
    plainTunedToPlain: ratio('plainTuned', 'plain'),
    programSenderCpuToPlain: ratio('programPlain', 'plain', 'senderCpuMsPerMB'),
    programSenderCpuToQtPlain: ratio('programPlain', 'qtPlain', 'senderCpuMsPerMB'),
    pageReceiverCpuToPlain: ratio('programPage', 'programPlain', 'receiverCpuMsPerMB'),
    pageReceiverPssToPlain: ratio('programPage', 'programPlain', 'receiverPeakPssMiB'),
    programPageToBefore: ratio('programPage', 'programPageBefore'),
    programPlainToBefore: ratio('programPlain', 'programPlainBefore')
  }
  return out
}

const results = { when: new Date().toISOString(), runs, cases, loadAverageAtStart: load(), sizes: {} }
try {
  x = await startXvfb()
  tracker = await startTracker()
  download = await startStaticServer(join(here, '../../web/download/dist'))
  if (before) downloadBefore = await startStaticServer(join(before, 'download'))
  plainSite = await startPlainSite()
  scratch = mkdtempSync(join(env('PELLVANE_BENCH_DIR', tmpdir()), 'pellvane-bench-throughput-'))
  seeder = await launchBrowser()
  receiver = await ReceivingBrowser.launch(join(scratch, 'profile'), { trackerUrl: tracker.url })
  results.browser = seeder.browser.version()
  console.log(`Chromium ${results.browser}; cases ${cases.join(', ')}; load ${load()}`)
  for (const bytes of sizes) {
    const path = writeRandomFile(join(scratch, `data-${bytes}.bin`), bytes)
    const pieceLength = Math.min(uiRequire('piece-length')(bytes), 4 * MiB)
    const expected = { pieces: await pieceDigest(path, pieceLength), sha256: await fileSha256(path) }
    const samples = []
    for (let run = 0; run < runs; run++) samples.push(await runOnce(bytes, path, expected, run))
    const out = summary(samples)
    console.log(`${sizeLabel(bytes)}: ${JSON.stringify(out)}`)
    results.sizes[sizeLabel(bytes)] = { ...out, samples }
    rmSync(path, { force: true })
  }
  results.loadAverageAtEnd = load()
  const dir = join(here, '../results')
  mkdirSync(dir, { recursive: true })
  const file = join(dir, `throughput-${results.when.replace(/[:.]/g, '-')}.json`)
  writeFileSync(file, JSON.stringify(results, null, 2) + '\n')
  console.log(`written to ${file}`)
} finally {
  await seeder?.browser.close().catch(() => {})
  await receiver?.close()
  await plainSite?.stop()
  await download?.stop()
  await downloadBefore?.stop()
  await tracker?.stop()
  await x?.stop()
  if (scratch) rmSync(scratch, { recursive: true, force: true })
}
