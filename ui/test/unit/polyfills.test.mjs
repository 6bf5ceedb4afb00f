import { test } from 'node:test'
import assert from 'node:assert/strict'

// Remove what the shell's older engine lacks, then load the polyfills.
delete Uint8Array.prototype.toHex
delete Uint8Array.prototype.toBase64
delete Uint8Array.fromHex
delete Uint8Array.fromBase64
delete ReadableStream.prototype[Symbol.asyncIterator]
delete ReadableStream.prototype.values
const nativeTimeout = AbortSignal.timeout
delete AbortSignal.timeout
await import('../../src/shared/polyfills.js')

const sample = new Uint8Array([0, 1, 15, 16, 127, 128, 200, 251, 254, 255])

test('hex and base64 on Uint8Array agree with Buffer', () => {
  assert.equal(sample.toHex(), Buffer.from(sample).toString('hex'))
  assert.equal(sample.subarray(3, 7).toHex(), '107f80c8')
  assert.deepEqual(Uint8Array.fromHex('00ff10AB'), new Uint8Array([0, 255, 16, 171]))
  assert.throws(() => Uint8Array.fromHex('abc'), SyntaxError)
  assert.throws(() => Uint8Array.fromHex('zz'), SyntaxError)
  const big = new Uint8Array(100000).map((_, i) => i * 7)
  assert.equal(big.toBase64(), Buffer.from(big).toString('base64'))
  assert.deepEqual(Uint8Array.fromBase64(Buffer.from(big).toString('base64')), big)
  assert.equal(sample.toBase64({ alphabet: 'base64url', omitPadding: true }), Buffer.from(sample).toString('base64url'))
  assert.deepEqual(Uint8Array.fromBase64(Buffer.from(sample).toString('base64url'), { alphabet: 'base64url' }), sample)
  assert.throws(() => Uint8Array.fromBase64('***'), SyntaxError)
  assert.equal(Object.keys(Uint8Array.prototype).includes('toHex'), false, 'not enumerable')
})

test('ReadableStream is async-iterable and cancels on early exit', async () => {
  const chunks = []
  for await (const c of new Blob(['hello ', 'world']).stream()) chunks.push(...c)
  assert.equal(new TextDecoder().decode(new Uint8Array(chunks)), 'hello world')

  let cancelled = false
  const stream = new ReadableStream({
    pull (controller) { controller.enqueue(1) },
    cancel () { cancelled = true }
  })
  // eslint-disable-next-line no-unreachable-loop -- leaving after the first chunk is what cancels
  for await (const v of stream) { assert.equal(v, 1); break }
  assert.equal(cancelled, true)
  assert.equal(stream.locked, false)
})

test('AbortSignal.timeout aborts with a TimeoutError', async () => {
  assert.notEqual(AbortSignal.timeout, nativeTimeout)
  const signal = AbortSignal.timeout(20)
  assert.equal(signal.aborted, false)
  await new Promise((resolve) => signal.addEventListener('abort', resolve))
  assert.equal(signal.reason.name, 'TimeoutError')
})
