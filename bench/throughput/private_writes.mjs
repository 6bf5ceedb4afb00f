// The download page's write path alone: a worker writes a share's pieces in
// order into a private file (and a one-byte mark per piece beside it), as its
// store does, with the file grown by each write or sized once up front.
// Processor time of the browser's whole tree per MB, by thread, beside the
// time taken; the variants take turns. The browser keeps a profile on disk,
// as a receiver's does: without one its private files live in memory, at
// quite another cost. Run inside scripts/in-netns.sh:
//   node bench/throughput/private_writes.mjs [MiB=64] [piece KiB=128] [runs=3]
import { mkdtempSync, rmSync } from 'node:fs'
import { createRequire } from 'node:module'
import { tmpdir } from 'node:os'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { CHROMIUM_ARGS } from '../../tests/program/support/receiver.mjs'
import { startStaticServer } from '../../tests/program/support/servers.mjs'
import { childPids, treeCpuSeconds } from '../support/process_tree.mjs'
import { busiest, threadTicks } from './threads.mjs'

const here = dirname(fileURLToPath(import.meta.url))
const { chromium } = createRequire(join(here, '../../ui/package.json'))('playwright-core')
const [mib = 64, pieceKiB = 128, runs = 3] = process.argv.slice(2).map(Number)

const WORKER = `
onmessage = async ({ data: { name, total, piece, sized } }) => {
  const dir = await (await navigator.storage.getDirectory()).getDirectoryHandle(name, { create: true })
  const file = await (await dir.getFileHandle('share', { create: true })).createSyncAccessHandle()
  const marks = await (await dir.getFileHandle('have', { create: true })).createSyncAccessHandle()
  const started = performance.now()
  if (sized) file.truncate(total)
  const bytes = new Uint8Array(piece)
  for (let i = 0; i * piece < total; i++) {
    file.write(bytes, { at: i * piece })
    marks.write(new Uint8Array([1]), { at: i })
  }
  file.flush()
  const ms = performance.now() - started
  file.close()
  marks.close()
  await (await navigator.storage.getDirectory()).removeEntry(name, { recursive: true })
  postMessage(ms)
}`
const PAGE = `<!doctype html><script>
window.writeShare = (opts) => new Promise((resolve) => {
  const worker = new Worker(URL.createObjectURL(new Blob([${JSON.stringify(WORKER)}], { type: 'text/javascript' })))
  worker.onmessage = ({ data }) => { worker.terminate(); resolve(data) }
  worker.postMessage(opts)
})
</script>`

const site = await startStaticServer(null, { pages: { '/': { body: PAGE } } })
const before = new Set(childPids(process.pid))
const profile = mkdtempSync(join(tmpdir(), 'pellvane-bench-profile-'))
const browser = await chromium.launchPersistentContext(profile, { executablePath: '/usr/bin/chromium', args: CHROMIUM_ARGS, headless: true })
const pid = childPids(process.pid).find((p) => !before.has(p))
try {
  const page = await browser.newPage()
  await page.goto(site.origin + '/')
  const total = mib * 1024 * 1024
  const mb = total / 1e6
  for (let run = 0; run < runs; run++) {
    for (const sized of run % 2 ? [true, false] : [false, true]) {
      const cpu = treeCpuSeconds(pid)
      const threads = threadTicks(pid)
      const ms = await page.evaluate((opts) => window.writeShare(opts), { name: `run${run}${sized}`, total, piece: pieceKiB * 1024, sized })
      console.log(JSON.stringify({
        sized,
        mbPerSecond: Number((mb / (ms / 1000)).toFixed(1)),
        cpuMsPerMB: Math.round((treeCpuSeconds(pid) - cpu) * 1000 / mb),
        threads: busiest(threads, threadTicks(pid), mb)
      }))
    }
  }
} finally {
  await browser.close()
  await site.stop()
  rmSync(profile, { recursive: true, force: true })
}
