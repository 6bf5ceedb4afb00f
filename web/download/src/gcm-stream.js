// AES-256-GCM opened as a stream, for packages too large for one
// crypto.subtle.decrypt call. The keystream is WebCrypto's AES-CTR at GCM's
// counters (the payload starts at counter 2 after the 12-byte IV). The tag's
// GHASH is taken chunk by chunk from WebCrypto's own AES-GCM: sealing nothing
// with a chunk as additional data yields E(K, J0) ^ GHASH(chunk ‖ lengths),
// from which the chunk's share is recovered and chained with multiplications
// in GF(2^128) done by noble's GHASH. Native speed, and no hand-made field
// arithmetic.
import { GHASH } from '@noble/ciphers/_polyval.js'

const BLOCK = 16
const ZERO_BLOCK = new Uint8Array(BLOCK)
// The field's one: GCM reads bits from the most significant end.
const ONE = new Uint8Array(BLOCK)
ONE[0] = 0x80

function xor (a, b) {
  const out = new Uint8Array(BLOCK)
  for (let i = 0; i < BLOCK; i++) out[i] = a[i] ^ b[i]
  return out
}

// a·b in GCM's field: one GHASH step from a zero state with key b.
export function multiply (a, b) {
  return new GHASH(b, BLOCK).update(a).digest()
}

export function power (h, n) {
  let result = ONE
  let base = h
  for (let e = n; e > 0; e = Math.floor(e / 2)) {
    if (e % 2) result = multiply(result, base)
    base = multiply(base, base)
  }
  return result
}

// The 16-byte block of two bit lengths, each 64-bit big-endian.
function lengthBlock (aadBytes, dataBytes) {
  const out = new Uint8Array(BLOCK)
  const view = new DataView(out.buffer)
  view.setBigUint64(0, BigInt(aadBytes) * 8n)
  view.setBigUint64(8, BigInt(dataBytes) * 8n)
  return out
}

function counterBlock (iv, counter) {
  const out = new Uint8Array(BLOCK)
  out.set(iv)
  new DataView(out.buffer).setUint32(12, counter >>> 0)
  return out
}

// keys: { ctr: AES-CTR key (encrypt), gcm: AES-GCM key (encrypt) } of the
// same secret. Chunks go in order; every chunk but the last is a whole number
// of blocks long.
export async function openGcmStream (keys, iv) {
  const subtle = crypto.subtle
  const gcmTag = async (aad) => new Uint8Array(await subtle.encrypt({ name: 'AES-GCM', iv, additionalData: aad }, keys.gcm, new Uint8Array(0)))
  const keystream = async (counter, bytes) => new Uint8Array(await subtle.encrypt({ name: 'AES-CTR', counter, length: 32 }, keys.ctr, bytes))
  const [h, ej0] = await Promise.all([keystream(new Uint8Array(BLOCK), ZERO_BLOCK), gcmTag(new Uint8Array(0))])
  const powers = new Map()
  const powerOfH = (n) => {
    if (!powers.has(n)) powers.set(n, power(h, n))
    return powers.get(n)
  }
  let state = new Uint8Array(BLOCK) // GHASH state so far, times H
  let offset = 0
  let ended = false

  return {
    // Decrypts one chunk of ciphertext and takes it into the tag.
    async decrypt (cipher) {
      if (ended) throw new Error('the stream has ended')
      if (offset % BLOCK) throw new Error('only the last chunk may end inside a block')
      const counter = counterBlock(iv, 2 + offset / BLOCK)
      const [plain, tag] = await Promise.all([keystream(counter, cipher), gcmTag(cipher)])
      const blocks = Math.ceil(cipher.length / BLOCK)
      // tag ^ E(K, J0) = GHASH(chunk)·H ^ lengths·H
      const share = xor(xor(tag, ej0), multiply(lengthBlock(cipher.length, 0), h))
      state = xor(multiply(state, powerOfH(blocks)), share)
      offset += cipher.length
      return plain
    },
    // The tag of everything decrypted so far.
    tag () {
      ended = true
      return xor(xor(state, multiply(lengthBlock(0, offset), h)), ej0)
    }
  }
}

// Constant-time enough for a tag the attacker already sees.
export function sameTag (a, b) {
  if (a.length !== b.length) return false
  let diff = 0
  for (let i = 0; i < a.length; i++) diff |= a[i] ^ b[i]
  return diff === 0
}
