// A minimal ZIP writer (stored, no compression) for "Save all". Names come
// from the sender, so they are reduced to plain relative paths first.
import { plainText } from './util.js'

const CRC_TABLE = (() => {
  const table = new Uint32Array(256)
  for (let n = 0; n < 256; n++) {
    let c = n
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1
    table[n] = c >>> 0
  }
  return table
})()

export function crc32 (bytes) {
  let c = 0xffffffff
  for (let i = 0; i < bytes.length; i++) c = CRC_TABLE[(c ^ bytes[i]) & 0xff] ^ (c >>> 8)
  return (c ^ 0xffffffff) >>> 0
}

// A plain relative path that stays inside the folder it is saved or
// extracted to, on any system: no absolute prefix (/x, \x, //server/x,
// \\?\x), no drive (C:) at the start of any component, no "..", no
// backslashes, no component that Windows would trim to "." or ".." (dots and
// spaces only), and none of the characters that plainText drops.
export function safeEntryName (name) {
  const parts = plainText(name).replace(/\\/g, '/').split('/')
    .map((part) => part.replace(/^(?:[A-Za-z]:)+/, ''))
    .filter((part) => !/^[. ]*$/.test(part))
  while (parts[0] === '?') parts.shift()
  return parts.length ? parts.join('/') : 'file'
}

const MAX_32 = 0xffffffff

// files: [{ name, bytes }] → Blob of a ZIP archive.
export function makeZip (files, date = new Date()) {
  if (files.length > 0xffff) throw new Error('Too many files for one archive.')
  const encoder = new TextEncoder()
  const dosTime = (date.getHours() << 11) | (date.getMinutes() << 5) | (date.getSeconds() >> 1)
  const dosDate = ((Math.max(1980, date.getFullYear()) - 1980) << 9) | ((date.getMonth() + 1) << 5) | date.getDate()
  const used = new Set()
  const parts = []
  const central = []
  let offset = 0
  for (const file of files) {
    let name = safeEntryName(file.name)
    for (let i = 2; used.has(name); i++) name = `${safeEntryName(file.name)} (${i})`
    used.add(name)
    const nameBytes = encoder.encode(name)
    const size = file.bytes.length
    if (size > MAX_32 || offset > MAX_32) throw new Error('Too large for one archive — save the files one by one.')
    const crc = crc32(file.bytes)
    const local = new DataView(new ArrayBuffer(30))
    local.setUint32(0, 0x04034b50, true)
    local.setUint16(4, 20, true)
    local.setUint16(6, 0x0800, true) // names in UTF-8
    local.setUint16(8, 0, true)
    local.setUint16(10, dosTime, true)
    local.setUint16(12, dosDate, true)
    local.setUint32(14, crc, true)
    local.setUint32(18, size, true)
    local.setUint32(22, size, true)
    local.setUint16(26, nameBytes.length, true)
    local.setUint16(28, 0, true)
    parts.push(local, nameBytes, file.bytes)

    const entry = new DataView(new ArrayBuffer(46))
    entry.setUint32(0, 0x02014b50, true)
    entry.setUint16(4, 20, true)
    entry.setUint16(6, 20, true)
    entry.setUint16(8, 0x0800, true)
    entry.setUint16(10, 0, true)
    entry.setUint16(12, dosTime, true)
    entry.setUint16(14, dosDate, true)
    entry.setUint32(16, crc, true)
    entry.setUint32(20, size, true)
    entry.setUint32(24, size, true)
    entry.setUint16(28, nameBytes.length, true)
    entry.setUint32(42, offset, true)
    central.push(entry, nameBytes)
    offset += 30 + nameBytes.length + size
  }
  const centralSize = central.reduce((sum, p) => sum + p.byteLength, 0)
  if (offset > MAX_32) throw new Error('Too large for one archive — save the files one by one.')
  const end = new DataView(new ArrayBuffer(22))
  end.setUint32(0, 0x06054b50, true)
  end.setUint16(8, files.length, true)
  end.setUint16(10, files.length, true)
  end.setUint32(12, centralSize, true)
  end.setUint32(16, offset, true)
  return new Blob([...parts, ...central, end], { type: 'application/zip' })
}
