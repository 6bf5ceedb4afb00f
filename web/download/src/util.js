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
// Only a link the engine reads as one share is taken: "magnet:?" as it is
// written, one info-hash (40 hex digits or 32 base32 letters, nothing more),
// and every value the engine decodes decodable. Anything else would either
// fail in the engine's own words or look for a share that cannot exist.
const INFO_HASH_TOPIC = /^urn:btih:(?:[0-9a-fA-F]{40}|[A-Za-z2-7]{32})$/
const DECODED_KEYS = new Set(['dn', 'tr', 'xs', 'as', 'ws', 'kt', 'so'])

export function magnetFromHash (hash) {
  const raw = String(hash || '').replace(/^#/, '')
  if (!raw) return null
  let magnet
  try {
    magnet = decodeURIComponent(raw)
  } catch {
    return null
  }
  if (!magnet.startsWith('magnet:?')) return null
  const params = magnet.slice('magnet:?'.length).split('&').map((param) => param.split('=')).filter((kv) => kv.length === 2)
  const topics = params.filter(([key, value]) => key === 'xt' && value.startsWith('urn:btih:'))
  if (topics.length !== 1 || !INFO_HASH_TOPIC.test(topics[0][1])) return null
  try {
    for (const [key, value] of params) if (DECODED_KEYS.has(key)) decodeURIComponent(value)
  } catch {
    return null
  }
  return magnet
}

// The share's name as the link carries it ("dn"), to show before the sender answers.
export function nameFromMagnet (magnet) {
  try {
    return new URLSearchParams(magnet.slice(magnet.indexOf('?') + 1)).get('dn') || null
  } catch {
    return null
  }
}

// The link's info-hash as 40 lowercase hex digits (a base32 one converted),
// for a magnet that magnetFromHash accepted.
export function infoHashOf (magnet) {
  const topic = magnet.slice(magnet.indexOf('?') + 1).split('&').find((param) => param.startsWith('xt=urn:btih:'))
  const value = topic.slice('xt=urn:btih:'.length)
  if (value.length === 40) return value.toLowerCase()
  let bits = ''
  for (const char of value.toUpperCase()) bits += 'ABCDEFGHIJKLMNOPQRSTUVWXYZ234567'.indexOf(char).toString(2).padStart(5, '0')
  return bits.match(/.{4}/g).map((nibble) => parseInt(nibble, 2).toString(16)).join('')
}
