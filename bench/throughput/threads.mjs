// Where a process tree spends its processor time: ticks by process kind
// (browser, renderer, gpu, network, …) and thread name, from /proc.
import { readFileSync, readdirSync } from 'node:fs'
import { treePids } from '../support/process_tree.mjs'

function processKind (pid) {
  try {
    const args = readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')
    const type = args.find((a) => a.startsWith('--type='))?.slice(7)
    if (!type) return 'main'
    const sub = args.find((a) => a.startsWith('--utility-sub-type='))?.split('.').pop()
    return sub ? `${type}:${sub}` : type
  } catch {
    return 'gone'
  }
}

export function threadTicks (root) {
  const ticks = new Map()
  for (const pid of treePids(root)) {
    const kind = processKind(pid)
    let tids = []
    try { tids = readdirSync(`/proc/${pid}/task`) } catch {}
    for (const tid of tids) {
      try {
        const stat = readFileSync(`/proc/${pid}/task/${tid}/stat`, 'utf8')
        const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')).replace(/\d+$/, '')
        const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ')
        const key = `${kind}/${name}`
        ticks.set(key, (ticks.get(key) ?? 0) + Number(fields[11]) + Number(fields[12]))
      } catch {}
    }
  }
  return ticks
}

// The busiest threads between two readings, in ms of processor time per MB.
export function busiest (before, after, megabytes, count = 6) {
  return Object.fromEntries([...after]
    .map(([key, t]) => [key, Math.round((t - (before.get(key) ?? 0)) * 10 / megabytes)])
    .filter(([, ms]) => ms > 0)
    .sort((a, b) => b[1] - a[1])
    .slice(0, count))
}
