// Page benchmark (not a test): time from "Start sharing" to "Live" and the
// transfer speed to one receiver, for Pellvane's main page and for the same
// engine seeding the same data from a File in a plain page.
//
//   cd ui && npm run bench            (builds, then runs in a loopback-only namespace)
//   BENCH_MB=20 BENCH_SMALL=200 ...   (smaller runs)
//
// The app side goes through the browser tests' fake shell in node, which
// builds the torrent with create-torrent and serves pieces over HTTP: it
// stands in for the desktop shell, so its figures are the page's, not the
// program's (the program's build is measured by bench/bench_torrent.cpp).
import { createServer } from 'node:http'
import { mkdir, readFile, writeFile } from 'node:fs/promises'
import { loadavg } from 'node:os'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { Harness, bytes, startSharing, waitLive } from '../../ui/test/browser/harness.mjs'
import { buildShareLink } from '../../ui/src/shared/format.js'
import { bundlePageScript } from '../support/page_bundle.mjs'

const here = dirname(fileURLToPath(import.meta.url))
const BIG_MB = Number(process.env.BENCH_MB || 100)
const SMALL_COUNT = Number(process.env.BENCH_SMALL || 1000)
const SMALL_SIZE = 4096

async function baselineServer (dataDir) {
  const js = await bundlePageScript(join(here, 'baseline.js'))
  const html = '<!doctype html><meta charset="utf-8"><title>baseline</title><script type="module" src="/baseline.js"></script>'
  const server = createServer(async (req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://x').pathname)
    if (path === '/') return res.writeHead(200, { 'Content-Type': 'text/html' }).end(html)
    if (path === '/baseline.js') return res.writeHead(200, { 'Content-Type': 'text/javascript' }).end(js)
    if (path.startsWith('/data/') && !path.includes('..')) {
      try {
        return res.writeHead(200, { 'Content-Type': 'application/octet-stream' }).end(await readFile(join(dataDir, path.slice(6))))
      } catch {}
    }
    res.writeHead(404).end()
  })
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
  return { server, origin: `http://127.0.0.1:${server.address().port}` }
}

async function timeDownload (h, link, expectedBytes) {
  const started = Date.now()
  const r = await h.receiver(link)
  await r.page.locator('#saveAllBtn:enabled').waitFor({ timeout: 600000 })
  const seconds = (Date.now() - started) / 1000
  await r.context.close()
  return { seconds, mbPerSecond: expectedBytes / 1e6 / seconds }
}

async function appRun (h, paths, totalBytes, receive) {
  const { page, shell, context } = await h.appPage('/index.html')
  await page.waitForFunction(() => window.__listenerCount() === 4)
  shell.grant(...paths)
  await page.evaluate((paths) => window.__emit('drag-drop', { paths }), paths)
  await page.locator('#optionsView').waitFor()
  const started = Date.now()
  await startSharing(page)
  const link = await waitLive(page, 600000)
  const live = (Date.now() - started) / 1000
  // Split: reading through the bridge, then packing, hashing and the QR code.
  const phases = await page.evaluate(() => {
    const at = (prefix) => window.__statusTimes[window.__statusLog.findIndex((t) => t.startsWith(prefix))]
    const read = at('Reading files…')
    return { readingSeconds: (at('Seeding') - read) / 1000, seedingSeconds: (at('Live') - at('Seeding')) / 1000 }
  })
  const transfer = receive ? await timeDownload(h, link, totalBytes) : null
  await context.close()
  return { startToLiveSeconds: live, ...phases, transfer }
}

async function baselineRun (h, base, entries, totalBytes, receive, memoryStore) {
  const context = await h.browser.newContext({ permissions: ['microphone'] })
  await context.addInitScript((url) => { globalThis.WEBTORRENT_ANNOUNCE = [url] }, h.trackerInfo.url)
  const page = await context.newPage()
  await page.goto(base.origin + '/')
  await page.waitForFunction(() => typeof window.seedFromFiles === 'function')
  const { ms, magnetURI } = await page.evaluate(([entries, memoryStore]) => window.seedFromFiles(entries, { memoryStore }), [entries, memoryStore])
  const transfer = receive ? await timeDownload(h, buildShareLink(magnetURI), totalBytes) : null
  await context.close()
  return { seedSeconds: ms / 1000, transfer }
}

const h = await Harness.start()
// The machine is shared: the load average says how far to trust the figures.
const results = { date: new Date().toISOString(), loadAverageAtStart: loadavg()[0], bigMB: BIG_MB, smallFiles: SMALL_COUNT, smallFileBytes: SMALL_SIZE }
try {
  const bigBytes = BIG_MB * 1024 * 1024
  const smallFiles = {}
  for (let i = 0; i < SMALL_COUNT; i++) smallFiles[`Small/f${String(i).padStart(4, '0')}.bin`] = bytes(SMALL_SIZE, i + 1)
  const root = await h.fixtures('bench', { 'big.bin': bytes(bigBytes, 7), ...smallFiles })
  const base = await baselineServer(root)
  const bigEntry = [{ url: '/data/big.bin', name: 'big.bin' }]
  const smallEntries = Object.keys(smallFiles).map((name) => ({ url: `/data/${name}`, name }))

  console.log(`${BIG_MB} MB file…`)
  results.bigApp = await appRun(h, [join(root, 'big.bin')], bigBytes, true)
  console.log(' app', results.bigApp)
  results.bigPlainMemory = await baselineRun(h, base, bigEntry, bigBytes, true, true)
  console.log(' plain page, memory store', results.bigPlainMemory)
  results.bigPlainDefault = await baselineRun(h, base, bigEntry, bigBytes, false, false)
  console.log(' plain page, default store', results.bigPlainDefault)

  console.log(`${SMALL_COUNT} small files…`)
  results.smallApp = await appRun(h, [join(root, 'Small')], SMALL_COUNT * SMALL_SIZE, false)
  console.log(' app', results.smallApp)
  results.smallPlainMemory = await baselineRun(h, base, smallEntries, SMALL_COUNT * SMALL_SIZE, false, true)
  console.log(' plain page, memory store', results.smallPlainMemory)
  results.smallPlainDefault = await baselineRun(h, base, smallEntries, SMALL_COUNT * SMALL_SIZE, false, false)
  console.log(' plain page, default store', results.smallPlainDefault)
  base.server.close()
  results.loadAverageAtEnd = loadavg()[0]

  const out = join(here, '../results')
  await mkdir(out, { recursive: true })
  await writeFile(join(out, 'pages.json'), JSON.stringify(results, null, 2) + '\n')
  console.log('written to bench/results/pages.json')
} finally {
  await h.stop()
}
