import { test } from 'node:test'
import assert from 'node:assert/strict'
import { openPasswordPackage, WrongPasswordError, DamagedPackageError } from '../../src/shared/package.js'
import { buildPasswordPackage } from '../support/password-package-builder.mjs'

const file = (name, text, type) => new File([typeof text === 'string' ? new TextEncoder().encode(text) : text], name, type ? { type } : {})
const bytesOf = async (f) => new Uint8Array(await f.arrayBuffer())

// Decrypts independently of the module under test.
async function decrypt (pkg, password) {
  const material = await crypto.subtle.importKey('raw', new TextEncoder().encode(password), 'PBKDF2', false, ['deriveKey'])
  const key = await crypto.subtle.deriveKey(
    { name: 'PBKDF2', hash: 'SHA-256', salt: pkg.slice(4, 20), iterations: 250000 },
    material, { name: 'AES-GCM', length: 256 }, false, ['decrypt'])
  return new Uint8Array(await crypto.subtle.decrypt({ name: 'AES-GCM', iv: pkg.slice(20, 32), tagLength: 128 }, key, pkg.slice(32)))
}

const manifestOf = (payload) => {
  const m = new DataView(payload.buffer, payload.byteOffset).getUint32(0, true)
  return { m, manifest: new TextDecoder().decode(payload.subarray(4, 4 + m)), rest: payload.subarray(4 + m) }
}

test('one 3-byte file makes the 126-byte package', async () => {
  const pkgFile = await buildPasswordPackage([file('a.txt', 'abc')], 'secret')
  assert.equal(pkgFile.name, 'share.vorkel')
  assert.equal(pkgFile.type, 'application/octet-stream')
  const pkg = await bytesOf(pkgFile)
  assert.equal(pkg.length, 126)
  assert.deepEqual([...pkg.subarray(0, 4)], [0x56, 0x52, 0x4b, 0x31])
  const payload = await decrypt(pkg, 'secret')
  assert.equal(payload.length, 78)
  assert.deepEqual([...payload.subarray(0, 4)], [0x47, 0, 0, 0])
  const { manifest, rest } = manifestOf(payload)
  assert.equal(manifest, '{"files":[{"name":"a.txt","type":"application/octet-stream","size":3}]}')
  assert.equal(new TextDecoder().decode(rest), 'abc')
})

test('two packages of the same input differ entirely but open to the same payload', async () => {
  const files = [file('x.bin', 'same'), file('y.bin', 'input')]
  const a = await bytesOf(await buildPasswordPackage(files, 'pw'))
  const b = await bytesOf(await buildPasswordPackage(files, 'pw'))
  assert.equal(a.length, b.length)
  assert.notDeepEqual(a.subarray(4, 20), b.subarray(4, 20), 'salt')
  assert.notDeepEqual(a.subarray(20, 32), b.subarray(20, 32), 'IV')
  assert.notDeepEqual(a.subarray(32), b.subarray(32), 'ciphertext')
  assert.deepEqual(await decrypt(a, 'pw'), await decrypt(b, 'pw'))
})

test('manifest: UTF-8 names, folder prefixes, escapes, zero-byte files, media types', async () => {
  const files = [
    file('Holiday/notes.txt', 'hello'),
    file('Holiday/empty.dat', ''),
    file('Holiday/naïve "quoted" \\ 日本.txt', new Uint8Array([1, 2, 3])),
    file('typed.json', '{}', 'application/json')
  ]
  const pkg = await bytesOf(await buildPasswordPackage(files, 'pässwörd'))
  const payload = await decrypt(pkg, 'pässwörd')
  const { m, manifest, rest } = manifestOf(payload)
  assert.ok(m > manifest.length, 'M counts bytes, not characters')
  assert.deepEqual(JSON.parse(manifest).files, [
    { name: 'Holiday/notes.txt', type: 'application/octet-stream', size: 5 },
    { name: 'Holiday/empty.dat', type: 'application/octet-stream', size: 0 },
    { name: 'Holiday/naïve "quoted" \\ 日本.txt', type: 'application/octet-stream', size: 3 },
    { name: 'typed.json', type: 'application/json', size: 2 }
  ])
  assert.ok(manifest.includes('naïve \\"quoted\\" \\\\ 日本'), 'only JSON escapes, other characters as themselves')
  assert.deepEqual([...rest], [...new TextEncoder().encode('hello'), 1, 2, 3, ...new TextEncoder().encode('{}')])
  assert.equal(pkg.length, 52 + m + 10)
})

test('the reader gives the files back and tells a wrong password apart', async () => {
  const files = [file('a/1.txt', 'one'), file('a/2.txt', ''), file('a/3.bin', new Uint8Array(1000).fill(7))]
  const pkg = await bytesOf(await buildPasswordPackage(files, 'right'))
  const out = await openPasswordPackage(pkg, 'right')
  assert.deepEqual(out.map((f) => [f.name, f.bytes.length]), [['a/1.txt', 3], ['a/2.txt', 0], ['a/3.bin', 1000]])
  assert.deepEqual(out[2].bytes, new Uint8Array(1000).fill(7))
  await assert.rejects(openPasswordPackage(pkg, 'wrong'), WrongPasswordError)
  const tampered = pkg.slice()
  tampered[40] ^= 1
  await assert.rejects(openPasswordPackage(tampered, 'right'), WrongPasswordError)
  await assert.rejects(openPasswordPackage(new Uint8Array(100), 'right'), DamagedPackageError)
})
