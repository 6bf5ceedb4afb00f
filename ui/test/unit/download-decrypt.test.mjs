// Password packages opened as a stream: the same bytes and the same verdict
// as WebCrypto's one-shot AES-GCM, whatever the chunking; a wrong password
// told at once where the manifest cannot be one; a damaged byte anywhere
// refused at the tag.
import { before, test } from 'node:test'
import assert from 'node:assert/strict'
import { DATA_AT, IV_AT, IV_LENGTH, PACKAGE_MAGIC, SALT_AT, SALT_LENGTH, TAG_LENGTH, derivePackageKey } from '../../src/shared/package.js'
import { buildPasswordPackage } from '../support/password-package-builder.mjs'
import { memoryHandle, pageModule } from './page-modules.mjs'

let gcm, pkgStream

before(async () => {
  gcm = await pageModule('gcm-stream.js')
  pkgStream = await pageModule('package-stream.js')
})

async function keys () {
  const raw = crypto.getRandomValues(new Uint8Array(32))
  return {
    gcm: await crypto.subtle.importKey('raw', raw, 'AES-GCM', false, ['encrypt']),
    ctr: await crypto.subtle.importKey('raw', raw, 'AES-CTR', false, ['encrypt'])
  }
}

async function openInChunks (k, iv, sealed, chunk) {
  const cipher = sealed.subarray(0, sealed.length - 16)
  const stream = await gcm.openGcmStream(k, iv)
  const parts = []
  for (let at = 0; at < cipher.length; at += chunk) parts.push(await stream.decrypt(cipher.subarray(at, at + chunk)))
  return { plain: Buffer.concat(parts), ok: gcm.sameTag(stream.tag(), sealed.subarray(cipher.length)) }
}

test('streamed AES-GCM gives the one-shot result for any size and chunking, and refuses any damage', async () => {
  const k = await keys()
  const iv = crypto.getRandomValues(new Uint8Array(12))
  for (const [size, chunk] of [[0, 16], [1, 16], [15, 16], [100, 32], [4096, 4096], [70000, 16 * 1024], [(1 << 20) + 7, 1 << 18]]) {
    const plain = crypto.getRandomValues(new Uint8Array(Math.min(size, 65536)))
    const data = new Uint8Array(size).map((_, i) => plain[i % plain.length] ^ (i >> 16))
    const sealed = new Uint8Array(await crypto.subtle.encrypt({ name: 'AES-GCM', iv }, k.gcm, data))
    const opened = await openInChunks(k, iv, sealed, chunk)
    assert.ok(opened.ok, `tag of ${size} bytes in ${chunk}-byte chunks`)
    assert.ok(opened.plain.equals(Buffer.from(data)), `bytes of ${size}`)
    for (const at of [0, Math.floor(sealed.length / 2), sealed.length - 1]) {
      const damaged = sealed.slice()
      damaged[at] ^= 1
      assert.equal((await openInChunks(k, iv, damaged, chunk)).ok, false, `flipped byte ${at} of ${sealed.length}`)
    }
  }
  const other = await keys()
  const sealed = new Uint8Array(await crypto.subtle.encrypt({ name: 'AES-GCM', iv }, k.gcm, new Uint8Array(1000)))
  assert.equal((await openInChunks(other, iv, sealed, 256)).ok, false, 'another key')
})

async function writerPackage (files, password) {
  return new Uint8Array(await (await buildPasswordPackage(files.map(([name, bytes]) => new File([bytes], name)), password)).arrayBuffer())
}

test('a package from the writer opens as a stream into its files, across chunks', async () => {
  const big = new Uint8Array(pkgStream.CHUNK + 12345).map((_, i) => (i * 131) >> 3)
  const files = [['Holiday/a.txt', new TextEncoder().encode('hello')], ['Holiday/empty', new Uint8Array(0)], ['Holiday/日本.bin', big]]
  const target = memoryHandle()
  const opened = await pkgStream.openPackage(memoryHandle(await writerPackage(files, 'pw')), target, 'pw')
  assert.deepEqual(opened.map(({ name, size, offset }) => [name, size, offset]), [
    ['Holiday/a.txt', 5, 0], ['Holiday/empty', 0, 5], ['Holiday/日本.bin', big.length, 5]
  ])
  assert.ok(Buffer.from(target.bytes()).equals(Buffer.concat(files.map(([, b]) => b))))
})

test('a wrong password or a damaged package is refused, and nothing of it is given out', async () => {
  const pkg = await writerPackage([['a.bin', new Uint8Array(pkgStream.CHUNK * 2 + 5).fill(7)]], 'right')
  const refused = async (bytes, password) => {
    const target = memoryHandle()
    const read = []
    const source = memoryHandle(bytes)
    const counting = { ...source, read: (into, opts) => { read.push(opts.at); return source.read(into, opts) } }
    await assert.rejects(pkgStream.openPackage(counting, target, password), { name: 'WrongPasswordError' })
    return { chunksRead: read.length, kept: target.bytes().length }
  }
  // The manifest's length from a wrong key is almost never possible: told
  // after the first chunk. Two of three wrong passwords at least do so here.
  const early = []
  for (const password of ['wrong', 'Right', 'right ']) early.push((await refused(pkg, password)).chunksRead)
  assert.ok(early.filter((n) => n <= 2).length >= 2, `chunks read before the refusal: ${early}`)
  // One flipped byte in the middle of the data: only the tag can tell.
  const damaged = pkg.slice()
  damaged[Math.floor(damaged.length / 2)] ^= 0x20
  assert.deepEqual(await refused(damaged, 'right'), { chunksRead: 5, kept: 0 })
  const noMagic = pkg.slice()
  noMagic[0] = 0
  await assert.rejects(pkgStream.openPackage(memoryHandle(noMagic), memoryHandle(), 'right'), { name: 'DamagedPackageError' })
})

// Bytes that a wrong password turns into a manifest length that fits the
// payload (as it mostly does in a package of gigabytes), followed by noise.
async function packageWithPlausibleLength (wrongPassword, payloadLength) {
  const pkg = new Uint8Array(DATA_AT + payloadLength + TAG_LENGTH)
  for (let at = 0; at < pkg.length; at += 65536) crypto.getRandomValues(pkg.subarray(at, Math.min(pkg.length, at + 65536)))
  pkg.set(PACKAGE_MAGIC)
  const salt = pkg.subarray(SALT_AT, SALT_AT + SALT_LENGTH)
  const counter = new Uint8Array(16)
  counter.set(pkg.subarray(IV_AT, IV_AT + IV_LENGTH))
  counter[15] = 2 // the payload's first block
  const key = await derivePackageKey(wrongPassword, salt, 'encrypt', 'AES-CTR')
  const keystream = new Uint8Array(await crypto.subtle.encrypt({ name: 'AES-CTR', counter, length: 32 }, key, new Uint8Array(4)))
  const length = new Uint8Array(4)
  new DataView(length.buffer).setUint32(0, payloadLength - 100, true)
  for (let i = 0; i < 4; i++) pkg[DATA_AT + i] = length[i] ^ keystream[i]
  return pkg
}

test('a wrong password whose manifest length fits the payload is told at the first chunk, not after reading it all', async () => {
  const pkg = await packageWithPlausibleLength('wrong', pkgStream.CHUNK * 3)
  let chunksRead = 0
  const source = memoryHandle(pkg)
  const counting = { ...source, read: (into, opts) => { if (into.length >= 4096) chunksRead++; return source.read(into, opts) } }
  await assert.rejects(pkgStream.openPackage(counting, memoryHandle(), 'wrong'), { name: 'WrongPasswordError' })
  assert.equal(chunksRead, 1)
})
