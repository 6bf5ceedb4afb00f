// "Save to a folder…" at size (not a test): a share of 1,000 files in nested
// folders and one of 2 GiB in 3 files, each downloaded by the page and saved
// into a picked folder (a folder of the private file system stands in for
// the user's), then every file read back and compared, chunk by chunk, with
// the share. Memory is the receiving browser's over its idle page, through
// the download and through the save. The plain page downloads the same
// share from the same seeder in the same run.
//
//   cd ui && node ../web/download/build.mjs && ../scripts/in-netns.sh node ../bench/download/folders.mjs
//   BENCH_FOLDER_CASES=thousand,large BENCH_FOLDER_SCALE=1 (sizes times this)
//   BENCH_FOLDER_PLAIN=thousand,large (the cases the plain page downloads too)
import { randomBytes } from 'node:crypto'
import { loadavg } from 'node:os'
import { Harness, magnetOf, toLocalLink } from '../../ui/test/browser/harness.mjs'
import { startShareSeeder } from '../../ui/test/browser/download-seeder.mjs'
import { LONG, MiB, compareWritten, fakeFolderDialog, pieceLengthFor, plainDownload, plainPageServer, sampledReceiver, seconds, writtenFiles } from './support.mjs'

const CASES = (process.env.BENCH_FOLDER_CASES || 'thousand,large').split(',')
const SCALE = Number(process.env.BENCH_FOLDER_SCALE || 1)
const PLAIN = (process.env.BENCH_FOLDER_PLAIN ?? CASES.join()).split(',')
const log = (what) => console.error(`${new Date().toISOString().slice(11, 19)} ${what}`)

const shares = {
  // 1,000 files of 0 to 512 KiB (about 250 MiB), three levels of folders.
  thousand: () => Array.from({ length: 1000 }, (_, i) => ({
    path: `group${i % 10}/set${i % 7}/file${i}.bin`,
    bytes: randomBytes(i % 97 === 0 ? 0 : Math.floor(Math.random() * 512 * 1024 * SCALE))
  })),
  // 2 GiB in 3 files.
  large: () => [1024 * MiB + 12345, 700 * MiB - 999, 324 * MiB - 11346].map((size, i) => ({
    path: i === 0 ? 'big.bin' : `inner/part${i}.bin`,
    bytes: randomBytes(Math.round(size * SCALE))
  }))
}

const h = await Harness.start()
const plain = await plainPageServer()
const tracker = h.trackerInfo.url
const rows = []

try {
  for (const name of CASES) {
    let files = shares[name]()
    const length = files.reduce((sum, f) => sum + f.bytes.length, 0)
    const pieceLength = pieceLengthFor(length)
    const seeder = await startShareSeeder(h.browser, { name: 'Share', files, pieceLength, tracker })
    const row = { case: name, files: files.length, shareMiB: +(length / MiB).toFixed(1), pieceKiB: pieceLength / 1024, loadAtStart: loadavg()[0].toFixed(1) }
    try {
      if (PLAIN.includes(name)) {
        log(`${name}: the plain page`)
        const base = await plainDownload(plain, magnetOf(seeder.link), tracker)
        row.plainPage = { downloadS: seconds(base.seconds * 1000), growthMiB: base.growth }
      }
      log(`${name}: the page`)

      const r = await sampledReceiver({ announce: tracker })
      await r.context.addInitScript(fakeFolderDialog)
      await r.page.goto(`${h.download.origin}/`)
      await r.page.locator('#status.error').waitFor()
      await r.startSampling()
      const started = Date.now()
      await r.page.goto(toLocalLink(seeder.link, h.download.origin))
      const watch = setInterval(() => {
        r.page.evaluate(() => `${Math.round(document.getElementById('progress').value * 1000) / 10} % — ${document.getElementById('status').textContent}`)
          .then((where) => log(`${name}: ${where}`), () => {})
      }, 60000)
      await r.page.locator('#saveFolderBtn:enabled').waitFor({ timeout: LONG }).finally(() => clearInterval(watch))
      const downloaded = Date.now()
      const downloadGrowth = await r.growth()
      log(`${name}: saving`)
      await r.page.click('#saveFolderBtn')
      await r.page.waitForFunction(() => document.getElementById('status').textContent.startsWith('All files are saved.'), null, { timeout: LONG, polling: 200 })
      const saved = Date.now()
      const saveGrowth = await r.growth()
      log(`${name}: comparing`)
      const wrong = compareWritten(await writtenFiles(r.page), 'Share', files)
      row.page = {
        downloadS: seconds(downloaded - started),
        saveS: seconds(saved - downloaded),
        idleMiB: Math.round(r.idle),
        downloadGrowthMiB: downloadGrowth,
        saveGrowthMiB: saveGrowth,
        byteIdentical: wrong.length === 0 ? `all ${files.length} files at their paths` : wrong.slice(0, 10)
      }
      if (row.plainPage) row.ratio = +(row.page.downloadS / row.plainPage.downloadS).toFixed(2)
      row.loadAtEnd = loadavg()[0].toFixed(1)
      await r.close()
    } finally {
      rows.push(row)
      console.log(JSON.stringify(row))
      await seeder.close()
      files = null
    }
  }
} finally {
  plain.close()
  await h.stop()
}

console.log('\n| share | plain page: download, memory | page: download, memory | ratio | page: save, memory | every file |')
console.log('|---|---|---|---|---|---|')
for (const r of rows) {
  if (!r.page) continue
  console.log(`| ${r.files} files, ${r.shareMiB} MiB (${r.pieceKiB} KiB pieces) | ${r.plainPage ? `${r.plainPage.downloadS} s, +${r.plainPage.growthMiB} MiB` : '—'} | ${r.page.downloadS} s, +${r.page.downloadGrowthMiB} MiB | ${r.ratio ?? '—'} | ${r.page.saveS} s, +${r.page.saveGrowthMiB} MiB | ${typeof r.page.byteIdentical === 'string' ? r.page.byteIdentical : 'NOT identical'} |`)
}
