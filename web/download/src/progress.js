// What the progress line says: percentage, amounts, speed, time left, peers.
import { formatBytes } from './util.js'

export function formatDuration (seconds) {
  if (!Number.isFinite(seconds) || seconds < 0) return null
  const s = Math.ceil(seconds)
  if (s < 60) return `${s} s`
  const m = Math.round(s / 60)
  if (m < 60) return `${m} min`
  return `${Math.floor(m / 60)} h ${m % 60} min`
}

// done and total in bytes, speed in bytes per second; peers when there are.
export function progressText ({ done, total, speed, peers }) {
  const parts = []
  if (total > 0) {
    parts.push(`${Math.floor((100 * done) / total)}%`)
    parts.push(`${formatBytes(done)} of ${formatBytes(total)}`)
  }
  parts.push(`${formatBytes(Math.round(speed || 0))}/s`)
  const left = total > 0 && speed > 0 ? formatDuration((total - done) / speed) : null
  if (left && done < total) parts.push(`${left} left`)
  if (peers !== undefined) parts.push(peers === 1 ? '1 peer' : `${peers} peers`)
  return parts.join(' • ')
}

// A speed from the last few seconds of a counter that only grows.
export function speedMeter (windowMs = 3000) {
  const samples = []
  return (done, now = performance.now()) => {
    samples.push([now, done])
    while (samples.length > 2 && now - samples[0][0] > windowMs) samples.shift()
    const [t0, d0] = samples[0]
    return now > t0 ? ((done - d0) * 1000) / (now - t0) : 0
  }
}
