// A minimal TURN client (RFC 5389/5766 long-term credentials), written apart
// from the hub so that coturn, not the hub's own code, judges a credential.
import { createHash, createHmac, randomBytes } from 'node:crypto'
import dgram from 'node:dgram'

const MAGIC = 0x2112a442
export const TYPE = { binding: 0x0001, allocate: 0x0003, createPermission: 0x0008 }
const ATTR = { username: 0x0006, integrity: 0x0008, errorCode: 0x0009, realm: 0x0014, nonce: 0x0015, xorPeer: 0x0012, transport: 0x0019 }

function attr (type, value) {
  const pad = (4 - (value.length % 4)) % 4
  const head = Buffer.alloc(4)
  head.writeUInt16BE(type, 0)
  head.writeUInt16BE(value.length, 2)
  return Buffer.concat([head, value, Buffer.alloc(pad)])
}

function message (type, attrs, key) {
  const tx = randomBytes(12)
  let body = Buffer.concat(attrs)
  const header = (length) => {
    const h = Buffer.alloc(20)
    h.writeUInt16BE(type, 0)
    h.writeUInt16BE(length, 2)
    h.writeUInt32BE(MAGIC, 4)
    tx.copy(h, 8)
    return h
  }
  if (key) {
    const mac = createHmac('sha1', key).update(Buffer.concat([header(body.length + 24), body])).digest()
    body = Buffer.concat([body, attr(ATTR.integrity, mac)])
  }
  return { tx, bytes: Buffer.concat([header(body.length), body]) }
}

export function parse (buf) {
  const type = buf.readUInt16BE(0)
  const length = buf.readUInt16BE(2)
  const out = { type, tx: buf.subarray(8, 20), attrs: {} }
  for (let p = 20; p + 4 <= 20 + length;) {
    const t = buf.readUInt16BE(p)
    const l = buf.readUInt16BE(p + 2)
    out.attrs[t] = buf.subarray(p + 4, p + 4 + l)
    p += 4 + l + ((4 - (l % 4)) % 4)
  }
  const err = out.attrs[ATTR.errorCode]
  out.error = err ? err[2] * 100 + err[3] : null
  out.ok = (type & 0x0110) === 0x0100
  out.realm = out.attrs[ATTR.realm]?.toString()
  out.nonce = out.attrs[ATTR.nonce]
  return out
}

function xorPeer (ip) {
  const v = Buffer.alloc(8)
  v[1] = 0x01
  v.writeUInt16BE(3480 ^ (MAGIC >>> 16), 2)
  ip.split('.').forEach((n, i) => { v[4 + i] = Number(n) ^ ((MAGIC >>> (24 - 8 * i)) & 0xff) })
  return v
}

// Sends each message and waits for the answer with its transaction id;
// `send` writes bytes, `next` resolves with the next STUN message received.
export class TurnSession {
  constructor ({ send, next }) {
    this.send = send
    this.next = next
  }

  static udp (port, host = '127.0.0.1') {
    const sock = dgram.createSocket('udp4')
    const queue = []
    const waiting = []
    sock.on('message', (m) => (waiting.length ? waiting.shift()(m) : queue.push(m)))
    const session = new TurnSession({
      send: (b) => sock.send(b, port, host),
      next: () => queue.length ? Promise.resolve(queue.shift()) : new Promise((resolve) => waiting.push(resolve))
    })
    session.close = () => sock.close()
    return session
  }

  // Over a TCP or TLS stream: STUN messages framed by their own length.
  static stream (socket) {
    let buf = Buffer.alloc(0)
    const waiting = []
    const messages = []
    socket.on('data', (d) => {
      buf = Buffer.concat([buf, d])
      while (buf.length >= 20 && buf.length >= 20 + buf.readUInt16BE(2)) {
        const m = buf.subarray(0, 20 + buf.readUInt16BE(2))
        buf = buf.subarray(m.length)
        waiting.length ? waiting.shift()(m) : messages.push(m)
      }
    })
    const session = new TurnSession({
      send: (b) => socket.write(b),
      next: () => messages.length ? Promise.resolve(messages.shift()) : new Promise((resolve) => waiting.push(resolve))
    })
    session.close = () => socket.destroy()
    return session
  }

  async request (type, attrs, key) {
    const { tx, bytes } = message(type, attrs, key)
    this.send(bytes)
    for (;;) {
      const m = parse(await this.next())
      if (m.tx.equals(tx)) return m
    }
  }

  // Allocate with the long-term credential: first unauthenticated for the
  // realm and nonce, then signed. Resolves with the final answer.
  async allocate (username, password) {
    const transport = attr(ATTR.transport, Buffer.from([17, 0, 0, 0]))
    const first = await this.request(TYPE.allocate, [transport])
    if (first.error !== 401) return first
    this.auth = {
      key: createHash('md5').update(`${username}:${first.realm}:${password}`).digest(),
      attrs: [attr(ATTR.username, Buffer.from(username)), attr(ATTR.realm, Buffer.from(first.realm)), attr(ATTR.nonce, first.nonce)]
    }
    return this.request(TYPE.allocate, [transport, ...this.auth.attrs], this.auth.key)
  }

  async createPermission (ip) {
    return this.request(TYPE.createPermission, [attr(ATTR.xorPeer, xorPeer(ip)), ...this.auth.attrs], this.auth.key)
  }

  async binding () {
    return this.request(TYPE.binding, [])
  }
}
