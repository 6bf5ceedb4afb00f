// Reads the stored (uncompressed) ZIP archives of the download page's "Save all".
import { readFile } from 'node:fs/promises'
import { inflateRawSync } from 'node:zlib'

export async function readZip (path) {
  const buf = await readFile(path)
  const end = buf.lastIndexOf(Buffer.from([0x50, 0x4b, 0x05, 0x06]))
  const count = buf.readUInt16LE(end + 10)
  let at = buf.readUInt32LE(end + 16)
  const out = {}
  for (let i = 0; i < count; i++) {
    if (buf.readUInt32LE(at) !== 0x02014b50) throw new Error('bad central directory')
    const method = buf.readUInt16LE(at + 10)
    const nameLength = buf.readUInt16LE(at + 28)
    const extra = buf.readUInt16LE(at + 30)
    const comment = buf.readUInt16LE(at + 32)
    const local = buf.readUInt32LE(at + 42)
    const name = buf.subarray(at + 46, at + 46 + nameLength).toString('utf8')
    const dataAt = local + 30 + buf.readUInt16LE(local + 26) + buf.readUInt16LE(local + 28)
    const data = buf.subarray(dataAt, dataAt + buf.readUInt32LE(at + 20))
    out[name] = method === 0 ? Buffer.from(data) : inflateRawSync(data)
    at += 46 + nameLength + extra + comment
  }
  return out
}
