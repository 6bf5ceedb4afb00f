// Opens a password package that lies in a private file, in the worker: the
// payload is decrypted chunk by chunk into another private file, and the
// files inside are given out only once the tag at the end has been checked.
// A wrong password shows at once when the manifest cannot be one, and always
// at the tag. A manifest larger than any real one is refused before it is
// gathered.
import { TooManyFilesError, checkManifestLength, manifestCounter } from '@pellvane/shared/manifest-limits.js'
import {
  DATA_AT, DamagedPackageError, IV_AT, IV_LENGTH, OCTET_STREAM, PACKAGE_MAGIC, SALT_AT, SALT_LENGTH, TAG_LENGTH,
  WrongPasswordError, derivePackageKey
} from '@pellvane/shared/package.js'
import { openGcmStream, sameTag } from './gcm-stream.js'
import { readAt, writeAt } from './worker-files.js'

export const CHUNK = 4 * 1024 * 1024

// Each chunk leaves two buffers of garbage, one of them the browser's own,
// which only a full collection frees; a loop that never gives the worker's
// event loop a turn leaves the collector behind by hundreds of megabytes.
const nextTask = () => new Promise((resolve) => setTimeout(resolve, 0))

// Bytes that never occur in JSON text as UTF-8: control characters other
// than white space, and bytes no UTF-8 sequence uses. A wrong password turns
// the manifest into random bytes, among which they come within the first
// few dozen, so it is told at once even when its length looks possible.
const NOT_IN_JSON = new Uint8Array(256)
for (let b = 0; b < 0x20; b++) NOT_IN_JSON[b] = b !== 0x09 && b !== 0x0a && b !== 0x0d ? 1 : 0
for (const b of [0xc0, 0xc1]) NOT_IN_JSON[b] = 1
for (let b = 0xf5; b < 0x100; b++) NOT_IN_JSON[b] = 1
function cannotBeJson (bytes) {
  for (let i = 0; i < bytes.length; i++) if (NOT_IN_JSON[bytes[i]]) return true
  return false
}

// The manifest as the writer makes it, or null when these bytes cannot be one.
function parseManifest (bytes, filesLength) {
  let manifest
  try {
    manifest = JSON.parse(new TextDecoder('utf-8', { fatal: true }).decode(bytes))
  } catch {
    return null
  }
  if (!Array.isArray(manifest?.files) || !manifest.files.length) return null
  let offset = 0
  const files = []
  for (const entry of manifest.files) {
    const size = entry?.size
    if (typeof entry?.name !== 'string' || !Number.isSafeInteger(size) || size < 0 || size > filesLength - offset) return null
    files.push({ name: entry.name, type: typeof entry.type === 'string' ? entry.type : OCTET_STREAM, size, offset })
    offset += size
  }
  return files
}

// source and target: sync access handles. Returns [{ name, type, size,
// offset }] with offsets into target, which holds the files back to back.
export async function openPackage (source, target, password, { maxFiles = Infinity, onProgress = () => {} } = {}) {
  const total = source.getSize()
  const head = readAt(source, 0, DATA_AT)
  if (total < DATA_AT + TAG_LENGTH || !PACKAGE_MAGIC.every((b, i) => head[i] === b)) {
    throw new DamagedPackageError('this is not a Pellvane password package')
  }
  const salt = head.slice(SALT_AT, SALT_AT + SALT_LENGTH)
  const iv = head.slice(IV_AT, IV_AT + IV_LENGTH)
  const [gcm, ctr] = await Promise.all([
    derivePackageKey(password, salt, 'encrypt', 'AES-GCM'),
    derivePackageKey(password, salt, 'encrypt', 'AES-CTR')
  ])
  const stream = await openGcmStream({ gcm, ctr }, iv)
  const payloadLength = total - DATA_AT - TAG_LENGTH
  target.truncate(0)

  let manifestLength = null
  let filesAt = null // payload offset of the first file byte
  let files = null
  const manifestParts = []
  const countManifest = manifestCounter(maxFiles)
  let done = 0
  while (done < payloadLength) {
    const plain = await stream.decrypt(readAt(source, DATA_AT + done, Math.min(CHUNK, payloadLength - done)))
    let from = 0
    if (manifestLength === null) {
      if (plain.length < 4) throw new WrongPasswordError()
      manifestLength = new DataView(plain.buffer, plain.byteOffset, 4).getUint32(0, true)
      if (manifestLength > payloadLength - 4) throw new WrongPasswordError()
      filesAt = 4 + manifestLength
      from = 4
    }
    if (files === null) {
      const upTo = Math.min(plain.length, filesAt - done)
      const part = plain.slice(from, upTo)
      if (cannotBeJson(part)) throw new WrongPasswordError()
      // Told only now: a wrong password must still be told as one.
      checkManifestLength(manifestLength)
      countManifest(part)
      manifestParts.push(part)
      from = upTo
      if (done + upTo === filesAt) {
        const bytes = new Uint8Array(manifestLength)
        let at = 0
        for (const part of manifestParts.splice(0)) { bytes.set(part, at); at += part.length }
        files = parseManifest(bytes, payloadLength - filesAt)
        if (!files) throw new WrongPasswordError()
        if (files.length > maxFiles) throw new TooManyFilesError(maxFiles)
      }
    }
    if (from < plain.length) writeAt(target, done + from - filesAt, plain.subarray(from))
    done += plain.length
    onProgress(done, payloadLength)
    await nextTask()
  }
  if (!sameTag(stream.tag(), readAt(source, total - TAG_LENGTH, TAG_LENGTH))) {
    target.truncate(0)
    throw new WrongPasswordError()
  }
  // Sealed with the right password, yet nothing inside.
  if (files === null) throw new DamagedPackageError('no manifest')
  target.flush()
  return files
}
