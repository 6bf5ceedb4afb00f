// What resuming costs the download page (not a test): a share reloaded half
// way (no gate: blocks in flight at the reload are lost), how much of it is
// fetched twice and how soon the reopened page gets its first new byte; and
// how much the receiving browser's memory grows while "Save to a folder…"
// writes a share (a folder picked in the private file system stands in for
// the user's).
//
//   cd ui && node ../web/download/build.mjs && ../scripts/in-netns.sh node ../bench/download/resume.mjs   # BENCH_RESUME_MIB=64 BENCH_FOLDER_MIB=256 (0: no folder save)
import { randomBytes } from 'node:crypto'
import { loadavg } from 'node:os'
import { Harness, toLocalLink } from '../../ui/test/browser/harness.mjs'
import { launchReceiver } from '../../ui/test/browser/large-seeder.mjs'
import { startShareSeeder } from '../../ui/test/browser/download-seeder.mjs'
import { fakeFolderDialog } from '../../ui/test/browser/download-support.mjs'

const MiB = 1024 * 1024
const RESUME_MIB = Number(process.env.BENCH_RESUME_MIB || 64)
const FOLDER_MIB = Number(process.env.BENCH_FOLDER_MIB || 256)
const PIECE = 256 * 1024

const h = await Harness.start()
const figures = { load: loadavg()[0].toFixed(2) }

function files (mib, count) {
  return Array.from({ length: count }, (_, i) => ({ path: `part${i}/file${i}.bin`, bytes: randomBytes(Math.round((mib * MiB) / count) + i) }))
}

async function receiver () {
  const r = await launchReceiver({ announce: h.trackerInfo.url })
  r.page.on('dialog', (dialog) => dialog.accept())
  return r
}

// Reload at half way: bytes sent twice, the share kept, time to the first new block.
{
  const seeder = await startShareSeeder(h.browser, { name: 'Resume', files: files(RESUME_MIB, 4), pieceLength: PIECE, tracker: h.trackerInfo.url })
  const length = seeder.data.length
  const r = await receiver()
  const started = Date.now()
  await r.page.goto(toLocalLink(seeder.link, h.download.origin))
  await r.page.waitForFunction(() => document.getElementById('progress').value >= 0.5, null, { timeout: 600000, polling: 50 })
  const halfAt = Date.now()
  const shown = await r.page.evaluate(() => document.getElementById('progress').value)
  const reopened = Date.now()
  await r.page.reload()
  // Blocks to the page before the reload may still go out until it has gone.
  const loaded = Date.now()
  await r.page.waitForFunction(() => /^Resuming — \d+ % already here$/.test(document.getElementById('status').textContent), null, { timeout: 600000, polling: 50 })
  const resumedAt = Date.now()
  const kept = Number(/(\d+) %/.exec(await r.page.textContent('#status'))[1])
  await r.page.locator('#saveAllBtn:enabled').waitFor({ timeout: 600000 })
  const done = Date.now()
  const { blocks, bytes } = await seeder.sent()
  const firstNew = blocks.find(([, , when]) => when >= loaded)
  Object.assign(figures, {
    resumeShareMiB: RESUME_MIB,
    halfWayAfterS: ((halfAt - started) / 1000).toFixed(1),
    progressAtReload: `${Math.floor(shown * 100)} %`,
    keptOnReopen: `${kept} %`,
    fetchedAgain: `${(((bytes - length) / length) * 100).toFixed(2)} % (${((bytes - length) / MiB).toFixed(2)} MiB)`,
    reopenToResumingS: ((resumedAt - reopened) / 1000).toFixed(2),
    reopenToLoadedS: ((loaded - reopened) / 1000).toFixed(2),
    reopenToFirstNewBlockS: firstNew ? ((firstNew[2] - reopened) / 1000).toFixed(2) : null,
    reopenToCompleteS: ((done - reopened) / 1000).toFixed(1)
  })
  await r.close()
  await seeder.close()
}

// "Save to a folder…": the browser's memory while every file is written.
if (FOLDER_MIB > 0) {
  const seeder = await startShareSeeder(h.browser, { name: 'Folder', files: files(FOLDER_MIB, 8), pieceLength: PIECE, tracker: h.trackerInfo.url })
  const r = await receiver()
  await r.context.addInitScript(fakeFolderDialog)
  await r.page.goto(toLocalLink(seeder.link, h.download.origin))
  await r.page.locator('#saveFolderBtn:enabled').waitFor({ timeout: 900000 })
  const before = await r.memory()
  let peak = before
  const sampling = { on: true }
  const sampler = (async () => {
    while (sampling.on) {
      peak = Math.max(peak, await r.memory())
      await new Promise((resolve) => setTimeout(resolve, 200))
    }
  })()
  const started = Date.now()
  await r.page.click('#saveFolderBtn')
  await r.page.waitForFunction(() => document.getElementById('status').textContent.startsWith('All files are saved.'), null, { timeout: 900000 })
  const seconds = (Date.now() - started) / 1000
  sampling.on = false
  await sampler
  Object.assign(figures, {
    folderShareMiB: FOLDER_MIB,
    folderSaveS: seconds.toFixed(1),
    folderSaveMemoryBeforeMiB: Math.round(before),
    folderSaveMemoryPeakMiB: Math.round(peak),
    folderSaveMemoryGrowthMiB: Math.round(peak - before)
  })
  await r.close()
  await seeder.close()
}

console.log(JSON.stringify(figures, null, 2))
await h.stop()
