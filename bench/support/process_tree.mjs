// A process tree from /proc, summed over a process and all its descendants
// (for the program: the shell and its QtWebEngineProcess children): resident
// and proportional set sizes (KiB), and processor time.
import { readFileSync } from 'node:fs'

export function childPids (pid) {
  try {
    return readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8').split(' ').filter(Boolean).map(Number)
  } catch {
    return []
  }
}

export function treePids (root) {
  const pids = []
  const stack = [root]
  while (stack.length) {
    const pid = stack.pop()
    pids.push(pid)
    stack.push(...childPids(pid))
  }
  return pids
}

export function treeMemory (root) {
  let pss = 0
  let rss = 0
  for (const pid of treePids(root)) {
    try {
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8')
      pss += Number(rollup.match(/^Pss:\s+(\d+)/m)?.[1] ?? 0)
      rss += Number(rollup.match(/^Rss:\s+(\d+)/m)?.[1] ?? 0)
    } catch {}
  }
  return { pss, rss }
}

// Processor time (user and system, seconds) the tree's live processes used.
const TICKS_PER_SECOND = 100
export function treeCpuSeconds (root) {
  let ticks = 0
  for (const pid of treePids(root)) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8')
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ')
      ticks += Number(fields[11]) + Number(fields[12])
    } catch {}
  }
  return ticks / TICKS_PER_SECOND
}

// Samples the process tree every `intervalMs` until stopped; the stop
// function answers the peaks (KiB).
export function sampleMemory (pid, intervalMs = 20) {
  const peak = treeMemory(pid)
  const timer = setInterval(() => {
    const now = treeMemory(pid)
    peak.pss = Math.max(peak.pss, now.pss)
    peak.rss = Math.max(peak.rss, now.rss)
  }, intervalMs)
  return () => { clearInterval(timer); return { ...peak } }
}

// The idle tree's memory: the least of a few samples a little apart (KiB).
export async function idleMemory (pid, samples = 5, gapMs = 200) {
  const seen = []
  for (let i = 0; i < samples; i++) {
    seen.push(treeMemory(pid))
    await new Promise((resolve) => setTimeout(resolve, gapMs))
  }
  return { rss: Math.min(...seen.map((s) => s.rss)), pss: Math.min(...seen.map((s) => s.pss)) }
}

// Samples the tree's processor time every `intervalMs` until stopped; the
// stop function answers the processor time used meanwhile (seconds) and the
// busiest interval's use, in cores (1 = one core busy all the time).
export function sampleCpu (pid, intervalMs = 1000) {
  const first = treeCpuSeconds(pid)
  let last = { cpu: first, at: performance.now() }
  let peakCores = 0
  const timer = setInterval(() => {
    const now = { cpu: treeCpuSeconds(pid), at: performance.now() }
    // Processes that ended take their time with them: never below zero.
    peakCores = Math.max(peakCores, Math.max(0, now.cpu - last.cpu) / ((now.at - last.at) / 1000))
    last = now
  }, intervalMs)
  return () => {
    clearInterval(timer)
    return { cpuSeconds: Math.max(0, treeCpuSeconds(pid) - first), peakCores }
  }
}
