// One file of ten (not a test): what the download page fetches when the
// receiver ticks only one file, against that file's pieces (its first and
// last piece shared with its neighbours), and what the plain page fetches
// when it selects the same file alone (the engine's own file selection), in
// the same run from the same seeder, which logs every block it sends.
//
//   cd ui && node ../web/download/build.mjs && ../scripts/in-netns.sh node ../bench/download/pick.mjs   # BENCH_PICK_MIB=100 BENCH_PICK_FILE=6
import { loadavg } from 'node:os'
import { Harness, magnetOf, toLocalLink } from '../../ui/test/browser/harness.mjs'
import { startShareSeeder } from '../../ui/test/browser/download-seeder.mjs'
import { LONG, MiB, pieceLengthFor, plainDownload, plainPageServer, randomShare, sampledReceiver, seconds } from './support.mjs'

const SHARE_MIB = Number(process.env.BENCH_PICK_MIB || 100)
const CHOSEN = Number(process.env.BENCH_PICK_FILE || 6)

const h = await Harness.start()
const plain = await plainPageServer()
const tracker = h.trackerInfo.url
// Ten files of different sizes, none ending on a piece's end.
const files = randomShare(Array.from({ length: 10 }, (_, i) => Math.round(((5 + i) / 95) * SHARE_MIB * MiB) + 777 * (i + 1)))
const length = files.reduce((sum, f) => sum + f.bytes.length, 0)
const pieceLength = pieceLengthFor(length)
const seeder = await startShareSeeder(h.browser, { name: 'Ten', files, pieceLength, tracker })
const offset = files.slice(0, CHOSEN).reduce((sum, f) => sum + f.bytes.length, 0)
const first = Math.floor(offset / pieceLength)
const last = Math.floor((offset + files[CHOSEN].bytes.length - 1) / pieceLength)

// What went out since `from` blocks: pieces, those outside the file's, bytes.
async function fetched (from) {
  const blocks = (await seeder.sent()).blocks.slice(from)
  const pieces = new Set(blocks.map(([at]) => Math.floor(at / pieceLength)))
  const bytes = blocks.reduce((sum, [, n]) => sum + n, 0)
  return {
    pieces: pieces.size,
    outside: [...pieces].filter((p) => p < first || p > last).length,
    MiB: +(bytes / MiB).toFixed(2),
    blocksTwice: blocks.length - new Set(blocks.map(([at]) => at)).size,
    next: (await seeder.sent()).blocks.length
  }
}

const figures = {
  shareMiB: +(length / MiB).toFixed(1),
  pieceKiB: pieceLength / 1024,
  chosenFileMiB: +(files[CHOSEN].bytes.length / MiB).toFixed(2),
  filePieces: last - first + 1,
  loadAtStart: loadavg()[0].toFixed(1)
}
try {
  const base = await plainDownload(plain, magnetOf(seeder.link), tracker, CHOSEN)
  const plainFetched = await fetched(0)
  figures.plainPage = { seconds: seconds(base.seconds * 1000), ...plainFetched, next: undefined }

  seeder.hold(0)
  const r = await sampledReceiver({ announce: tracker })
  await r.page.goto(toLocalLink(seeder.link, h.download.origin))
  const boxes = r.page.locator('#fileList input[type=checkbox]')
  await boxes.nth(9).waitFor({ timeout: LONG })
  for (let i = 0; i < 10; i++) if (i !== CHOSEN) await boxes.nth(i).uncheck()
  const started = Date.now()
  seeder.release()
  await r.page.locator('#saveAllBtn:enabled').waitFor({ timeout: LONG })
  figures.page = { seconds: seconds(Date.now() - started), ...await fetched(plainFetched.next), next: undefined }
  await r.close()
  figures.loadAtEnd = loadavg()[0].toFixed(1)
} finally {
  console.log(JSON.stringify(figures, null, 2))
  await seeder.close()
  plain.close()
  await h.stop()
}
