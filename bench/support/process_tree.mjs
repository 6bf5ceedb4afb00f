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

function treePids (root) {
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
