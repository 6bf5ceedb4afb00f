// The server name a TLS client asks for, read from its first record (the
// ClientHello) without decrypting anything: the hub shares port 443 with
// coturn's TURN over TLS by that name.

// Returns undefined while more bytes are needed, null when the bytes are no
// ClientHello or name no server, else the name in lower case.
export function serverName (buf) {
  if (buf.length < 5) return undefined
  if (buf[0] !== 0x16) return null
  const recordEnd = 5 + buf.readUInt16BE(3)
  if (buf.length < recordEnd) return undefined
  try {
    let p = 5
    if (buf[p] !== 0x01) return null
    p += 4 + 2 + 32 // handshake header, version, random
    p += 1 + buf[p] // session id
    p += 2 + buf.readUInt16BE(p) // cipher suites
    p += 1 + buf[p] // compression methods
    const extEnd = p + 2 + buf.readUInt16BE(p)
    p += 2
    if (extEnd > recordEnd) return null
    while (p + 4 <= extEnd) {
      const type = buf.readUInt16BE(p)
      const len = buf.readUInt16BE(p + 2)
      p += 4
      if (type === 0) {
        let q = p + 2
        const listEnd = p + 2 + buf.readUInt16BE(p)
        while (q + 3 <= listEnd) {
          const nameLen = buf.readUInt16BE(q + 1)
          if (buf[q] === 0) return buf.toString('ascii', q + 3, q + 3 + nameLen).toLowerCase()
          q += 3 + nameLen
        }
        return null
      }
      p += len
    }
  } catch {} // a field that points past the record
  return null
}
