// A sender away mid-transfer (not a test): the download page receives a
// share, the seeder stops once the progress reads half, stays away for two
// minutes of real time, then shares the same files again (same info-hash).
// The page is to finish by itself; the seeder logs every block it sends, so
// what is fetched twice is counted. The plain page downloads the same share
// from the same seeder, uninterrupted, in the same run.
//
//   cd ui && node ../web/download/build.mjs && ../scripts/in-netns.sh node ../bench/download/away.mjs
//   BENCH_AWAY_MIB=1024 BENCH_AWAY_S=120 BENCH_AWAY_AT=0.5
import { loadavg } from 'node:os'
import { Harness, magnetOf, toLocalLink } from '../../ui/test/browser/harness.mjs'
import { startShareSeeder } from '../../ui/test/browser/download-seeder.mjs'
import { LONG, MiB, pieceLengthFor, plainDownload, plainPageServer, randomShare, sampledReceiver, seconds } from './support.mjs'

const SHARE_MIB = Number(process.env.BENCH_AWAY_MIB || 1024)
const AWAY_MS = Number(process.env.BENCH_AWAY_S || 120) * 1000
const AT = Number(process.env.BENCH_AWAY_AT || 0.5)
const log = (what) => console.error(`${new Date().toISOString().slice(11, 19)} ${what}`)
const NOT_SHARING = 'The sender isn\'t sharing right now. This page will continue by itself when they are back.'

const h = await Harness.start()
const plain = await plainPageServer()
const tracker = h.trackerInfo.url
// Four files, none ending on a piece's end.
const files = randomShare([0.3, 0.2, 0.4, 0.1].map((part, i) => Math.round(part * SHARE_MIB * MiB) + (i < 3 ? 1000 * (i + 1) : -6000)), 2)
const length = files.reduce((sum, f) => sum + f.bytes.length, 0)
const pieceLength = pieceLengthFor(length)
const seeder = await startShareSeeder(h.browser, { name: 'Away', files, pieceLength, tracker })
const figures = { shareMiB: +(length / MiB).toFixed(1), pieceKiB: pieceLength / 1024, awayS: AWAY_MS / 1000, loadAtStart: loadavg()[0].toFixed(1) }

try {
  log('the plain page')
  const base = await plainDownload(plain, magnetOf(seeder.link), tracker)
  const { bytes: sentBefore, blocks: { length: blocksBefore } } = await seeder.sent()
  figures.plainPage = { seconds: seconds(base.seconds * 1000), growthMiB: base.growth, fetchedMiB: +((sentBefore / MiB).toFixed(1)) }

  log('the page')
  const r = await sampledReceiver({ announce: tracker })
  await r.page.goto(`${h.download.origin}/`)
  await r.page.locator('#status.error').waitFor()
  await r.startSampling()
  const started = Date.now()
  await r.page.goto(toLocalLink(seeder.link, h.download.origin))
  await r.page.waitForFunction((at) => document.getElementById('progress').value >= at, AT, { timeout: LONG, polling: 100 })
  const stoppedAt = Date.now()
  const { infoHash } = seeder
  log('the sender goes away')
  await seeder.stop()
  await r.page.waitForFunction((text) => document.getElementById('status').textContent === text, NOT_SHARING, { timeout: LONG })
  const noticedAt = Date.now()
  await new Promise((resolve) => setTimeout(resolve, Math.max(0, stoppedAt + AWAY_MS - Date.now())))
  const away = await r.page.evaluate(() => ({
    progress: document.getElementById('progress').value,
    status: document.getElementById('status').textContent,
    error: !!document.querySelector('#status.error'),
    kept: document.querySelector('#kept span')?.textContent
  }))
  const backAt = Date.now()
  log('the sender is back')
  await seeder.start()
  if (seeder.infoHash !== infoHash) throw new Error('a different info-hash when shared again')
  await r.page.locator('#saveAllBtn:enabled').waitFor({ timeout: LONG })
  const doneAt = Date.now()
  const sent = await seeder.sent()
  const pageBytes = sent.bytes - sentBefore
  const firstNew = sent.blocks.find(([, , when]) => when >= backAt)
  // The same check from the other side: blocks logged twice, and bytes the
  // page has that the log never saw (0 when the log is whole).
  const seen = new Set()
  let twice = 0
  let distinct = 0
  for (const [at, n] of sent.blocks.slice(blocksBefore)) {
    if (seen.has(at)) twice += n
    else distinct += n
    seen.add(at)
  }
  Object.assign(figures, {
    page: {
      secondsToHalf: seconds(stoppedAt - started),
      progressAtStop: away.progress,
      senderAwayShownAfterS: seconds(noticedAt - stoppedAt),
      whileAway: { status: away.status === NOT_SHARING ? 'the waiting text' : away.status, error: away.error, kept: away.kept },
      backToFirstNewBlockS: firstNew ? seconds(firstNew[2] - backAt) : null,
      backToCompleteS: seconds(doneAt - backAt),
      secondsWithoutAbsence: seconds(doneAt - started - (backAt - stoppedAt)),
      fetchedTwice: `${(((pageBytes - length) / length) * 100).toFixed(2)} % (${((pageBytes - length) / MiB).toFixed(2)} MiB)`,
      blocksLoggedTwiceMiB: +(twice / MiB).toFixed(2),
      unloggedMiB: +((length - distinct) / MiB).toFixed(2),
      growthMiB: await r.growth(),
      idleMiB: Math.round(r.idle),
      errors: await r.page.evaluate(() => document.querySelector('#status.error')?.textContent ?? null)
    },
    loadAtEnd: loadavg()[0].toFixed(1)
  })
  figures.ratioWithoutAbsence = +(figures.page.secondsWithoutAbsence / figures.plainPage.seconds).toFixed(2)
  await r.close()
} finally {
  console.log(JSON.stringify(figures, null, 2))
  await seeder.close()
  plain.close()
  await h.stop()
}
