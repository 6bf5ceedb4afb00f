// The zip of "Save all": stored entries (no compression) put together as a
// Blob of the files' own Blobs between small headers, so the browser streams
// it from where the files lie and the page never holds it. ZIP64 records are
// added past 4 GiB or 65,535 entries. The names are made safe and unique
// before (entry-names.js).

const encoder = new TextEncoder()

const MAX_16 = 0xffff
const MAX_32 = 0xffffffff
const UTF8_NAMES = 0x0800
const ZIP64_VERSION = 45
const PLAIN_VERSION = 20

function dosDateTime (date) {
  const time = (date.getHours() << 11) | (date.getMinutes() << 5) | (date.getSeconds() >> 1)
  const day = ((Math.max(1980, date.getFullYear()) - 1980) << 9) | ((date.getMonth() + 1) << 5) | date.getDate()
  return { time, day }
}

function record (length, fill) {
  const view = new DataView(new ArrayBuffer(length))
  fill(view)
  return new Uint8Array(view.buffer)
}

// A size the zip's fields cannot hold exactly is refused, never wrapped.
export class ZipSizeError extends Error {
  constructor (message) {
    super(message)
    this.name = 'ZipSizeError'
  }
}

const ZIP_TOO_LARGE = 'These files are too large together for one zip — save them one by one.'
const wholeBytes = (n) => Number.isSafeInteger(n) && n >= 0

// entries: [{ name, blob, crc, size? }] with names already safe and unique →
// Blob. size defaults to the blob's own.
export function zipBlob (entries, date = new Date()) {
  const { time, day } = dosDateTime(date)
  const parts = []
  const central = []
  let offset = 0
  for (const { name, blob, crc, size = blob.size } of entries) {
    const nameBytes = encoder.encode(name)
    if (!wholeBytes(size)) throw new ZipSizeError(`"${name}" has an impossible size (${size}) — it cannot go into a zip.`)
    if (nameBytes.length > MAX_16) throw new ZipSizeError('A file name is too long for a zip.')
    if (!wholeBytes(offset + size + 30 + 20 + nameBytes.length)) throw new ZipSizeError(ZIP_TOO_LARGE)
    const big = size >= MAX_32
    const farOffset = offset >= MAX_32
    const version = big || farOffset ? ZIP64_VERSION : PLAIN_VERSION
    const localExtra = big ? 20 : 0
    parts.push(record(30 + nameBytes.length + localExtra, (v) => {
      v.setUint32(0, 0x04034b50, true)
      v.setUint16(4, version, true)
      v.setUint16(6, UTF8_NAMES, true)
      v.setUint16(10, time, true)
      v.setUint16(12, day, true)
      v.setUint32(14, crc, true)
      v.setUint32(18, big ? MAX_32 : size, true)
      v.setUint32(22, big ? MAX_32 : size, true)
      v.setUint16(26, nameBytes.length, true)
      v.setUint16(28, localExtra, true)
      new Uint8Array(v.buffer).set(nameBytes, 30)
      if (big) {
        const at = 30 + nameBytes.length
        v.setUint16(at, 0x0001, true)
        v.setUint16(at + 2, 16, true)
        v.setBigUint64(at + 4, BigInt(size), true)
        v.setBigUint64(at + 12, BigInt(size), true)
      }
    }), blob)

    // The central entry's ZIP64 field holds, in order, only what its header could not.
    const wide = [...(big ? [size, size] : []), ...(farOffset ? [offset] : [])]
    const centralExtra = wide.length ? 4 + 8 * wide.length : 0
    central.push(record(46 + nameBytes.length + centralExtra, (v) => {
      v.setUint32(0, 0x02014b50, true)
      v.setUint16(4, version, true)
      v.setUint16(6, version, true)
      v.setUint16(8, UTF8_NAMES, true)
      v.setUint16(12, time, true)
      v.setUint16(14, day, true)
      v.setUint32(16, crc, true)
      v.setUint32(20, big ? MAX_32 : size, true)
      v.setUint32(24, big ? MAX_32 : size, true)
      v.setUint16(28, nameBytes.length, true)
      v.setUint16(30, centralExtra, true)
      v.setUint32(42, farOffset ? MAX_32 : offset, true)
      new Uint8Array(v.buffer).set(nameBytes, 46)
      if (wide.length) {
        const at = 46 + nameBytes.length
        v.setUint16(at, 0x0001, true)
        v.setUint16(at + 2, 8 * wide.length, true)
        wide.forEach((n, i) => v.setBigUint64(at + 4 + 8 * i, BigInt(n), true))
      }
    }))
    offset += 30 + nameBytes.length + localExtra + size
  }
  const centralAt = offset
  const centralSize = central.reduce((sum, p) => sum + p.length, 0)
  if (!wholeBytes(centralAt + centralSize + 98)) throw new ZipSizeError(ZIP_TOO_LARGE)
  const count = entries.length
  const tail = []
  const zip64 = count >= MAX_16 || centralAt >= MAX_32 || centralSize >= MAX_32
  if (zip64) {
    const zip64EndAt = centralAt + centralSize
    tail.push(record(56, (v) => {
      v.setUint32(0, 0x06064b50, true)
      v.setBigUint64(4, 44n, true)
      v.setUint16(12, ZIP64_VERSION, true)
      v.setUint16(14, ZIP64_VERSION, true)
      v.setBigUint64(24, BigInt(count), true)
      v.setBigUint64(32, BigInt(count), true)
      v.setBigUint64(40, BigInt(centralSize), true)
      v.setBigUint64(48, BigInt(centralAt), true)
    }), record(20, (v) => {
      v.setUint32(0, 0x07064b50, true)
      v.setBigUint64(8, BigInt(zip64EndAt), true)
      v.setUint32(16, 1, true)
    }))
  }
  tail.push(record(22, (v) => {
    v.setUint32(0, 0x06054b50, true)
    v.setUint16(8, zip64 ? MAX_16 : count, true)
    v.setUint16(10, zip64 ? MAX_16 : count, true)
    v.setUint32(12, zip64 ? MAX_32 : centralSize, true)
    v.setUint32(16, zip64 ? MAX_32 : centralAt, true)
  }))
  return new Blob([...parts, ...central, ...tail], { type: 'application/zip' })
}
