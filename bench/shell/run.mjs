// Shell figures, run inside scripts/in-netns.sh by bench/shell/run.sh:
//  - start-up: from process start to the main page's load event, and the peak
//    memory (proportional set size, summed over the program and its engine
//    processes) until then, beside a bare Qt web view showing an empty page;
//  - bridge reads: read_file_as_base64 of files of several sizes.
// Figures only: nothing is asserted.
import { mkdtempSync, mkdirSync, readdirSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { Program, waitUntil } from '../../tests/program/support/program.mjs'
import { repoRoot } from '../../tests/program/support/paths.mjs'
import { startXvfb } from '../../tests/program/support/xvfb.mjs'
import { sampleMemory } from '../support/process_tree.mjs'

const buildDir = process.env.PELLVANE_BUILD_DIR
const runs = Number(process.env.PELLVANE_BENCH_RUNS || 5)
const programs = {
  pellvane: join(buildDir, 'pellvane'),
  'bare web view': join(buildDir, 'bench', 'shell', 'pellvane_bench_bare_view')
}

async function startOnce (display, name) {
  const program = await Program.start({ display, program: programs[name] })
  const stop = sampleMemory(program.pid)
  try {
    const page = await program.attach(name === 'pellvane' ? 'pellvane://app/' : () => true, { timeoutMs: 60000 })
    const loadEnd = await waitUntil(() => page.evaluate('performance.timing.loadEventEnd'), { what: 'the load event' })
    // Another second: the engine settles after the load event.
    await new Promise((resolve) => setTimeout(resolve, 1000))
    page.close()
    return { ms: loadEnd - program.startedAt, ...stop() }
  } finally {
    stop()
    await program.stop()
  }
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]
const mib = (kib) => (kib / 1024).toFixed(0)

async function startupFigures (display) {
  const figures = {}
  for (const name of Object.keys(programs)) {
    const samples = []
    for (let i = 0; i < runs; i++) samples.push(await startOnce(display, name))
    figures[name] = {
      startMsMedian: median(samples.map((s) => s.ms)),
      startMsAll: samples.map((s) => s.ms),
      peakPssMiBMedian: Number(mib(median(samples.map((s) => s.pss)))),
      peakRssMiBMedian: Number(mib(median(samples.map((s) => s.rss))))
    }
  }
  return figures
}

async function bridgeReadFigures (display) {
  const dir = mkdtempSync(join(tmpdir(), 'pellvane-bench-read-'))
  const sizesMiB = [1, 16, 64, 300]
  const files = sizesMiB.map((size) => {
    const file = join(dir, `file-${size}.bin`)
    const chunk = Buffer.alloc(1024 * 1024, 0x5a)
    const parts = []
    for (let i = 0; i < size; i++) parts.push(chunk)
    writeFileSync(file, Buffer.concat(parts))
    return file
  })
  // Each path is granted through its own launch argument... one at a time:
  // the program takes one --share per launch, so read each in its own run.
  const figures = {}
  try {
    for (let i = 0; i < files.length; i++) {
      const program = await Program.start({ display, program: programs.pellvane, args: ['--share', files[i]] })
      try {
        const page = await program.attach('pellvane://app/index.html', { timeoutMs: 60000 })
        figures[`${sizesMiB[i]} MiB`] = await page.evaluate(`(async () => {
          const started = performance.now()
          const { data } = await window.pellvane.invoke('read_file_as_base64', { path: ${JSON.stringify(files[i])} })
          return { ms: Math.round(performance.now() - started), base64Chars: data.length }
        })()`, { timeoutMs: 600000 })
        page.close()
      } finally {
        await program.stop()
      }
    }
  } finally {
    rmSync(dir, { recursive: true, force: true })
  }
  return figures
}

const x = await startXvfb()
try {
  const results = {
    when: new Date().toISOString(),
    cpus: readdirSync('/sys/devices/system/cpu').filter((d) => /^cpu\d+$/.test(d)).length,
    runs,
    startup: await startupFigures(x.display),
    bridgeReads: await bridgeReadFigures(x.display)
  }
  console.log('\nstart-up (process start to the page\'s load event; peak memory of the process tree)')
  for (const [name, f] of Object.entries(results.startup)) {
    console.log(`  ${name.padEnd(14)} ${String(f.startMsMedian).padStart(6)} ms median (${f.startMsAll.join(', ')})   peak PSS ${f.peakPssMiBMedian} MiB, RSS ${f.peakRssMiBMedian} MiB`)
  }
  console.log('\nread_file_as_base64 through the bridge')
  for (const [size, f] of Object.entries(results.bridgeReads)) {
    console.log(`  ${size.padStart(8)}  ${String(f.ms).padStart(6)} ms  (${f.base64Chars} Base64 characters)`)
  }
  const out = join(repoRoot, 'bench', 'results')
  mkdirSync(out, { recursive: true })
  writeFileSync(join(out, 'shell.json'), JSON.stringify(results, null, 2) + '\n')
} finally {
  await x.stop()
}
