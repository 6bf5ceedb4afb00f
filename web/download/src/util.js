// Small helpers of the download page, kept free of the DOM.

// Names come from whoever made the share. Bidirectional controls would let
// "invoice\u202Efdp.exe" read as "invoiceexe.pdf", and control characters
// hide or break what is shown: all of them are dropped from every name the
// page shows or saves.
// eslint-disable-next-line no-control-regex -- the controls are what it matches
const HIDDEN_CHARS = /[\u0000-\u001f\u007f-\u009f\u061c\u200e\u200f\u2028-\u202e\u2066-\u2069]/g

export function plainText (text) {
  return String(text).replace(HIDDEN_CHARS, '')
}

// More files than one page can list without freezing the browser; the
// program itself never shares more than 5000.
export const MAX_LISTED_FILES = 100000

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

// The share's name as the link carries it ("dn"), to show before the sender answers.
export function nameFromMagnet (magnet) {
  try {
    return new URLSearchParams(magnet.slice(magnet.indexOf('?') + 1)).get('dn') || null
  } catch {
    return null
  }
}
