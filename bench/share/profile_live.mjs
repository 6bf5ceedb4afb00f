// Where "Start sharing" to "Live" goes in the program's page: a DevTools CPU
// profile of the share page from the click to "Live", summed by function
// (self time), with the status line's marks. Run inside scripts/in-netns.sh:
//   PELLVANE_BUILD_DIR=build/bench node bench/share/profile_live.mjs <file or folder>
import { join } from 'node:path'
import { startTracker } from '../../tests/program/support/servers.mjs'
import { startXvfb } from '../../tests/program/support/xvfb.mjs'
import { programSharing } from './program_sharing.mjs'

const path = process.argv[2]
const x = await startXvfb()
const tracker = await startTracker()
const { program, page } = await programSharing({
  display: x.display, executable: join(process.env.PELLVANE_BUILD_DIR, 'pellvane'), path, trackerUrl: tracker.url
})
try {
  await page.send('Profiler.enable')
  await page.send('Profiler.setSamplingInterval', { interval: 200 })
  await page.send('Profiler.start')
  const marks = await page.evaluate(`new Promise((resolve) => {
    const status = document.getElementById('status')
    const started = performance.now()
    const marks = []
    const observer = new MutationObserver(() => {
      marks.push([Math.round(performance.now() - started), status.textContent.slice(0, 40)])
      if (status.textContent.startsWith('Live') || status.querySelector('.error')) { observer.disconnect(); resolve(marks) }
    })
    observer.observe(status, { childList: true, characterData: true, subtree: true })
    document.getElementById('startBtn').click()
  })`, { timeoutMs: 600000 })
  const { profile } = await page.send('Profiler.stop')
  console.log('status marks (ms since the click):', JSON.stringify(marks))
  const self = new Map()
  const byId = new Map(profile.nodes.map((n) => [n.id, n]))
  const dt = profile.timeDeltas
  profile.samples.forEach((id, i) => {
    const n = byId.get(id)
    const key = `${n.callFrame.functionName || '(anonymous)'} ${n.callFrame.url.split('/').pop()}:${n.callFrame.lineNumber}:${n.callFrame.columnNumber}`
    self.set(key, (self.get(key) || 0) + (dt[i] || 0) / 1000)
  })
  const top = [...self.entries()].sort((a, b) => b[1] - a[1]).slice(0, 25)
  for (const [key, ms] of top) console.log(`${ms.toFixed(0).padStart(7)} ms  ${key}`)
  page.close()
} finally {
  await program.stop()
  await tracker.stop()
  await x.stop()
}
