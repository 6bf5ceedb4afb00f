// The piece route alone: the program shares a file, and its page reads every
// piece over /.pellvane-piece/ with XMLHttpRequest, one request at a time;
// the wall time and the processor time of the program's process tree.
// PELLVANE_BENCH_PROGRAM_BEFORE=<another pellvane binary> measures it beside
// this build, the two taking turns, PELLVANE_BENCH_RUNS times each (1).
// Run inside scripts/in-netns.sh:
//   PELLVANE_BUILD_DIR=build/bench node bench/share/route.mjs <file>...
import { join } from 'node:path'
import { Program } from '../../tests/program/support/program.mjs'
import { startXvfb } from '../../tests/program/support/xvfb.mjs'
import { attachShare, shareUrl } from '../../tests/program/share_window_support.mjs'
import { treeCpuSeconds } from '../support/process_tree.mjs'

const programs = [{ side: 'this build', program: process.env.PELLVANE_PROGRAM || join(process.env.PELLVANE_BUILD_DIR, 'pellvane') }]
if (process.env.PELLVANE_BENCH_PROGRAM_BEFORE) programs.push({ side: 'before', program: process.env.PELLVANE_BENCH_PROGRAM_BEFORE })
const runs = Number(process.env.PELLVANE_BENCH_RUNS) || 1

async function measure (program, path) {
  const running = await Program.start({ display: x.display, program, args: ['--share', path] })
  try {
    await running.waitForPage('pellvane://app/index.html')
    const page = await attachShare(running, shareUrl(path))
    await page.evaluate(`(async () => {
      const files = await window.pellvane.invoke('expand_paths', { paths: [${JSON.stringify(path)}] })
      globalThis.share = await window.pellvane.invoke('share_build', { files })
      return true
    })()`, { timeoutMs: 3600000 })
    const cpu = treeCpuSeconds(running.pid)
    const figures = await page.evaluate(`(async () => {
      const share = globalThis.share
      const built = performance.now()
      const one = (index) => new Promise((resolve, reject) => {
        const xhr = new XMLHttpRequest()
        xhr.open('GET', '/.pellvane-piece/' + share.token + '/' + index)
        xhr.responseType = 'arraybuffer'
        xhr.onload = () => resolve(xhr.response.byteLength)
        xhr.onerror = reject
        xhr.send()
      })
      let bytes = 0
      for (let i = 0; i < share.pieceCount; i++) bytes += await one(i)
      return { pieceLength: share.pieceLength, pieces: share.pieceCount, bytes, ms: performance.now() - built }
    })()`, { timeoutMs: 3600000 })
    const cpuSeconds = treeCpuSeconds(running.pid) - cpu
    page.close()
    return { ...figures, MBps: (figures.bytes / 1e6 / (figures.ms / 1000)).toFixed(1), cpuSeconds: cpuSeconds.toFixed(1), cpuMsPerMiB: (cpuSeconds * 1000 / (figures.bytes / 1048576)).toFixed(1), cpuMsPerRequest: (cpuSeconds * 1000 / figures.pieces).toFixed(2) }
  } finally {
    await running.stop()
  }
}

const x = await startXvfb()
try {
  for (const path of process.argv.slice(2)) {
    for (let run = 1; run <= runs; run++) {
      // Turns alternate which side goes first, so neither always meets a colder cache.
      const order = run % 2 === 1 ? programs : [...programs].reverse()
      for (const { side, program } of order) {
        console.log(JSON.stringify({ path, side, run, ...await measure(program, path) }))
      }
    }
  }
} finally {
  await x.stop()
}
