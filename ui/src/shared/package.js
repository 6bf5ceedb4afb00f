// The password package "share.vorkel": magic "VRK1", 16-byte salt, 12-byte IV,
// then AES-256-GCM over [manifest length (u32 LE)][manifest JSON][file bytes].
// The shell writes it; the download page opens it here. (The reference writer
// the tests use is test/support/password-package-builder.mjs.)
import { ManifestTooLargeError, TooManyFilesError, checkManifestLength, manifestCounter } from './manifest-limits.js'

export { ManifestTooLargeError, TooManyFilesError }

export const PACKAGE_NAME = 'share.vorkel'
export const PACKAGE_MAGIC = new Uint8Array([0x56, 0x52, 0x4b, 0x31]) // "VRK1"
export const PBKDF2_ITERATIONS = 250000
export const SALT_AT = 4
export const IV_AT = 20
export const DATA_AT = 32
export const SALT_LENGTH = 16
export const IV_LENGTH = 12
export const TAG_LENGTH = 16
export const OCTET_STREAM = 'application/octet-stream'

// `algorithm` lets the download page open the same key as AES-CTR, to decrypt
// packages too large for one call as a stream.
export async function derivePackageKey (password, salt, usage, algorithm = 'AES-GCM') {
  const material = await crypto.subtle.importKey('raw', new TextEncoder().encode(password), 'PBKDF2', false, ['deriveKey'])
  return crypto.subtle.deriveKey(
    { name: 'PBKDF2', hash: 'SHA-256', salt, iterations: PBKDF2_ITERATIONS },
    material,
    { name: algorithm, length: 256 },
    false,
    Array.isArray(usage) ? usage : [usage]
  )
}

export function isPasswordPackage (bytes) {
  return bytes.length >= DATA_AT + TAG_LENGTH && PACKAGE_MAGIC.every((b, i) => bytes[i] === b)
}

export class WrongPasswordError extends Error {
  constructor () {
    super('Wrong password, or the package is damaged.')
    this.name = 'WrongPasswordError'
  }
}

export class DamagedPackageError extends Error {
  constructor (why) {
    super(`The package is damaged: ${why}`)
    this.name = 'DamagedPackageError'
  }
}

// The reader, used by the download page. Everything in the package comes from
// a stranger, so the manifest is checked before any byte is cut from it, and a
// manifest listing more than `maxFiles` files, or larger than any real one
// (manifest-limits.js), is refused before it is parsed.
// Returns [{ name, type, bytes }] in manifest order.
export async function openPasswordPackage (bytes, password, { maxFiles = Infinity } = {}) {
  if (!isPasswordPackage(bytes)) throw new DamagedPackageError('this is not a Pellvane password package')
  const salt = bytes.slice(SALT_AT, SALT_AT + SALT_LENGTH)
  const iv = bytes.slice(IV_AT, IV_AT + IV_LENGTH)
  const key = await derivePackageKey(password, salt, 'decrypt')
  let payload
  try {
    payload = new Uint8Array(await crypto.subtle.decrypt({ name: 'AES-GCM', iv }, key, bytes.subarray(DATA_AT)))
  } catch {
    throw new WrongPasswordError()
  }
  if (payload.length < 4) throw new DamagedPackageError('no manifest')
  const m = new DataView(payload.buffer, payload.byteOffset, payload.byteLength).getUint32(0, true)
  if (m > payload.length - 4) throw new DamagedPackageError('the manifest is cut short')
  checkManifestLength(m)
  manifestCounter(maxFiles)(payload.subarray(4, 4 + m))
  let manifest
  try {
    manifest = JSON.parse(new TextDecoder('utf-8', { fatal: true }).decode(payload.subarray(4, 4 + m)))
  } catch {
    throw new DamagedPackageError('the manifest is unreadable')
  }
  if (!Array.isArray(manifest?.files) || !manifest.files.length) throw new DamagedPackageError('the manifest lists no files')
  if (manifest.files.length > maxFiles) throw new TooManyFilesError(maxFiles)
  let offset = 4 + m
  const out = []
  for (const entry of manifest.files) {
    if (typeof entry?.name !== 'string') throw new DamagedPackageError('a file entry has no name')
    const size = entry.size
    if (!Number.isSafeInteger(size) || size < 0 || size > payload.length - offset) {
      throw new DamagedPackageError('a file entry does not fit the data')
    }
    out.push({
      name: entry.name,
      type: typeof entry.type === 'string' ? entry.type : OCTET_STREAM,
      bytes: payload.subarray(offset, offset + size)
    })
    offset += size
  }
  return out
}
