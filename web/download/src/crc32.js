// CRC-32 (ISO-HDLC, as zip uses it), fed in pieces.
const TABLE = (() => {
  const table = new Uint32Array(256)
  for (let n = 0; n < 256; n++) {
    let c = n
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1
    table[n] = c >>> 0
  }
  return table
})()

// Pass the previous result to go on where it stopped.
export function crc32 (bytes, previous = 0) {
  let c = (previous ^ 0xffffffff) >>> 0
  for (let i = 0; i < bytes.length; i++) c = TABLE[(c ^ bytes[i]) & 0xff] ^ (c >>> 8)
  return (c ^ 0xffffffff) >>> 0
}

// The CRC of a Blob, read as a stream so a large file never sits in memory.
export async function blobCrc32 (blob, onBytes = () => {}) {
  let crc = 0
  const reader = blob.stream().getReader()
  for (;;) {
    const { done, value } = await reader.read()
    if (done) return crc
    crc = crc32(value, crc)
    onBytes(value.length)
  }
}
