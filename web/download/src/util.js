// Small helpers of the download page, kept free of the DOM.

export function formatBytes (n) {
  if (n < 1024) return `${n} B`
  const units = ['KB', 'MB', 'GB', 'TB']
  let value = n / 1024
  let unit = 0
  while (value >= 1024 && unit < units.length - 1) { value /= 1024; unit++ }
  return `${value.toFixed(value < 10 ? 1 : 0)} ${units[unit]}`
}

// The link carries the magnet URI after "#", percent-encoded once more.
export function magnetFromHash (hash) {
  const raw = String(hash || '').replace(/^#/, '')
  if (!raw) return null
  let magnet
  try {
    magnet = decodeURIComponent(raw)
  } catch {
    return null
  }
  return /^magnet:\?/i.test(magnet) && /[?&]xt=urn:bt(ih|mh):/i.test(magnet) ? magnet : null
}
