// Download page benchmark (not a test): receiver time and memory for shares
// of 100 MiB, 1 GiB and 4 GiB, plain and with a password, beside a plain
// WebTorrent page that downloads the same share with the engine's defaults,
// in the same run and from the same seeder.
//
//   cd ui && node build.mjs && node ../web/download/build.mjs && ../scripts/in-netns.sh node ../bench/download/bench.mjs
//   BENCH_SIZES=100,1024 …   (sizes in MiB)
//   BENCH_VARIANTS=plain,password   BENCH_REPEAT=1 (runs of each case; every
//   other run lets the plain page go first, so neither page always meets a
//   cold seeder)
//
// Memory is the proportional set size of every process of the receiving
// browser (one browser per run, with a profile on disk), sampled twice a
// second; "growth" is its peak over the idle page's figure.
import { createServer } from 'node:http'
import { readFile, rm } from 'node:fs/promises'
import { loadavg } from 'node:os'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { Harness, toLocalLink } from '../../ui/test/browser/harness.mjs'
import { launchReceiver, randomFile, randomPackage, startLargeSeeder } from '../../ui/test/browser/large-seeder.mjs'
import { DOWNLOAD_PAGE_BASE } from '../../ui/src/shared/config.js'

const here = dirname(fileURLToPath(import.meta.url))
const MiB = 1024 * 1024
const SIZES = (process.env.BENCH_SIZES || '100,1024,4096').split(',').map(Number)
const VARIANTS = (process.env.BENCH_VARIANTS || 'plain,password').split(',')
const REPEAT = Number(process.env.BENCH_REPEAT || 1)
const PASSWORD = 'bench password'
const LONG = 3600000

const PLAIN_PAGE = `<!doctype html><script type="module">
import WebTorrent from './engine.js'
window.download = (magnet, tracker) => new Promise((resolve, reject) => {
  const client = new WebTorrent()
  client.on('error', reject)
  client.add(magnet, { announce: [tracker] }, (torrent) => torrent.on('done', () => resolve(torrent.length)))
})
</script>`

async function plainPageServer () {
  const engine = await readFile(join(here, '../../ui/node_modules/webtorrent/dist/webtorrent.min.js'))
  const server = createServer((req, res) => {
    if (req.url === '/engine.js') return res.writeHead(200, { 'Content-Type': 'text/javascript' }).end(engine)
    res.writeHead(200, { 'Content-Type': 'text/html' }).end(PLAIN_PAGE)
  })
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
  return { server, origin: `http://127.0.0.1:${server.address().port}` }
}

// Main-thread tasks of 50 ms and more, as the browser reports them.
function recordLongTasks () {
  window.__longTasks = []
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) window.__longTasks.push(entry.duration)
  }).observe({ type: 'longtask', buffered: true })
}

// One receiving browser with a profile on disk, its memory sampled and its
// main thread's long tasks counted from `startSampling` on.
async function sampledBrowser (announce) {
  const receiver = await launchReceiver({ announce })
  await receiver.context.addInitScript(recordLongTasks)
  let idle = 0
  let peak = 0
  const sampling = { on: false }
  let sampler = null
  return {
    page: receiver.page,
    async startSampling () {
      await receiver.page.evaluate(() => { window.__longTasks.length = 0 })
      idle = await receiver.memory()
      peak = idle
      sampling.on = true
      sampler = (async () => {
        while (sampling.on) {
          peak = Math.max(peak, await receiver.memory())
          await new Promise((resolve) => setTimeout(resolve, 500))
        }
      })()
    },
    async finish () {
      sampling.on = false
      await sampler
      const long = await receiver.page.evaluate(() => window.__longTasks)
      await receiver.close()
      return {
        idle: Math.round(idle),
        growth: Math.round(peak - idle),
        longestTaskMs: Math.round(Math.max(0, ...long)),
        tasksOver100Ms: long.filter((ms) => ms > 100).length
      }
    }
  }
}

async function ourPage (h, magnet, locked) {
  const b = await sampledBrowser(h.trackerInfo.url)
  await b.page.goto(`${h.download.origin}/`)
  await b.page.locator('#status.error').waitFor()
  await b.startSampling()
  const started = performance.now()
  await b.page.goto(toLocalLink(`${DOWNLOAD_PAGE_BASE}/#${encodeURIComponent(magnet)}`, h.download.origin))
  let opened = null
  if (locked) {
    await b.page.locator('#unlock').waitFor({ timeout: LONG })
    const downloaded = performance.now()
    await b.page.fill('#passwordInput', PASSWORD)
    await b.page.click('#unlockBtn')
    await b.page.locator('#saveAllBtn:enabled').waitFor({ timeout: LONG })
    opened = (performance.now() - downloaded) / 1000
    return { seconds: (downloaded - started) / 1000, opened, ...await b.finish() }
  }
  await b.page.locator('#saveAllBtn:enabled').waitFor({ timeout: LONG })
  return { seconds: (performance.now() - started) / 1000, opened, ...await b.finish() }
}

async function plainPage (origin, magnet, tracker) {
  const b = await sampledBrowser()
  await b.page.goto(`${origin}/`)
  await b.page.waitForFunction(() => typeof window.download === 'function')
  await b.startSampling()
  const started = performance.now()
  await b.page.evaluate(({ m, t }) => window.download(m, t), { m: magnet, t: tracker })
  return { seconds: (performance.now() - started) / 1000, ...await b.finish() }
}

const h = await Harness.start()
const plain = await plainPageServer()
const rows = []
try {
  for (const mib of SIZES) {
    for (const locked of [false, true].filter((l) => VARIANTS.includes(l ? 'password' : 'plain'))) {
      const path = join(h.dir, locked ? 'share.vorkel' : 'data.bin')
      if (locked) await randomPackage(path, { name: 'data.bin', size: mib * MiB, password: PASSWORD })
      else await randomFile(path, mib * MiB)
      const seeder = await startLargeSeeder({ path, name: locked ? 'share.vorkel' : 'data.bin', tracker: h.trackerInfo.url })
      try {
        for (let run = 0; run < REPEAT; run++) {
          const plainFirst = run % 2 === 1
          const base = plainFirst ? await plainPage(plain.origin, seeder.magnet, h.trackerInfo.url) : null
          const ours = await ourPage(h, seeder.magnet, locked)
          const row = { mib, locked, plainFirst, ours, base: base || await plainPage(plain.origin, seeder.magnet, h.trackerInfo.url), load: loadavg()[0].toFixed(1) }
          rows.push(row)
          console.log(JSON.stringify(row))
        }
      } finally {
        await seeder.stop()
        await rm(path, { force: true })
      }
    }
  }
} finally {
  plain.server.close()
  await h.stop()
}

console.log('\n| share | page: download | plain page: download | ratio | page: memory growth (idle) | plain page: memory growth (idle) | opening the package | tasks over 100 ms, longest: page / plain page |')
console.log('|---|---|---|---|---|---|---|---|')
for (const { mib, locked, ours, base } of rows) {
  const opening = locked ? `${ours.opened.toFixed(1)} s (${Math.round(mib * MiB / 1e6 / ours.opened)} MB/s)` : '—'
  console.log(`| ${mib >= 1024 ? `${mib / 1024} GiB` : `${mib} MiB`}${locked ? ', password' : ''} | ${ours.seconds.toFixed(1)} s | ${base.seconds.toFixed(1)} s | ${(ours.seconds / base.seconds).toFixed(2)} | +${ours.growth} MiB (${ours.idle}) | +${base.growth} MiB (${base.idle}) | ${opening} | ${ours.tasksOver100Ms}, ${ours.longestTaskMs} ms / ${base.tasksOver100Ms}, ${base.longestTaskMs} ms |`)
}
