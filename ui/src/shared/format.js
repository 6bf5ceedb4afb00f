// Pure helpers of the share engine; no DOM, no engine, so they run anywhere.
import { DOWNLOAD_PAGE_BASE } from './config.js'

// Standard base64 (RFC 4648, with padding) to bytes.
export function base64ToBytes (text) {
  if (typeof Uint8Array.fromBase64 === 'function') return Uint8Array.fromBase64(text)
  const binary = atob(text)
  const bytes = new Uint8Array(binary.length)
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i)
  return bytes
}

// The download page reads the magnet URI back with one percent-decoding, so
// the escapes already inside the magnet URI are encoded once more here.
// `base` is the download page's address set in network.json, if any.
export function buildShareLink (magnetURI, base = DOWNLOAD_PAGE_BASE) {
  return `${base}/#${encodeURIComponent(magnetURI)}`
}

const two = (n) => String(n).padStart(2, '0')

// Rounds up, so the countdown never shows "00:00" before it expires.
export function formatRemaining (ms) {
  const total = Number.isFinite(ms) ? Math.max(0, Math.ceil(ms / 1000)) : 0
  const hours = Math.floor(total / 3600)
  const minutes = Math.floor((total % 3600) / 60)
  const seconds = total % 60
  return hours > 0 ? `${hours}:${two(minutes)}:${two(seconds)}` : `${two(minutes)}:${two(seconds)}`
}

// True when the peer on this wire is known to hold every piece.
export function hasAllPieces (wire, pieceCount) {
  for (let i = 0; i < pieceCount; i++) {
    if (!wire.peerPieces.get(i)) return false
  }
  return true
}

export function errorText (err) {
  if (typeof err === 'string') return err
  if (err && typeof err.message === 'string' && err.message) return err.message
  return String(err)
}
