// The shell's engine is Chromium 102: without the newer built-ins WebTorrent
// calls, and on an origin that refuses the origin-private file system, a
// share must still seed and download.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { join } from 'node:path'
import { Harness, bytes, receiveAll, startSharing, waitLive } from './harness.mjs'

let h
before(async () => { h = await Harness.start() })
after(async () => { await h?.stop() })

function likeChromium102 () {
  const gone = [
    [Uint8Array.prototype, 'toHex'], [Uint8Array.prototype, 'toBase64'],
    [Uint8Array, 'fromHex'], [Uint8Array, 'fromBase64'],
    [ReadableStream.prototype, Symbol.asyncIterator], [ReadableStream.prototype, 'values'],
    [AbortSignal, 'timeout']
  ]
  window.__hadNative = gone.every(([o, k]) => typeof o[k] === 'function')
  for (const [o, k] of gone) delete o[k]
  window.__opfsCalls = 0
  if (navigator.storage) {
    navigator.storage.getDirectory = () => {
      window.__opfsCalls++
      return Promise.reject(new DOMException('The request is not allowed by the user agent.', 'SecurityError'))
    }
  }
}

const installed = (page) => page.evaluate(() => ({
  hadNative: window.__hadNative,
  polyfilled: [Uint8Array.prototype.toHex, Uint8Array.prototype.toBase64, Uint8Array.fromHex, Uint8Array.fromBase64,
    ReadableStream.prototype[Symbol.asyncIterator], AbortSignal.timeout]
    .map((f) => typeof f === 'function' && !Function.prototype.toString.call(f).includes('[native code]'))
}))

test('seeding and downloading work without the newer built-ins and without the origin-private file system', async () => {
  const files = { 'Old/a.bin': bytes(90000, 1), 'Old/b.txt': bytes(5000, 2) }
  const root = await h.fixtures('old', files)
  const { page, shell } = await h.appPage('/index.html', { initScript: likeChromium102 })
  await page.waitForFunction(() => window.__listenerCount() === 4)
  assert.deepEqual(await installed(page), { hadNative: true, polyfilled: [true, true, true, true, true, true] })

  shell.grant(join(root, 'Old'))
  await page.evaluate((p) => window.__emit('drag-drop', { paths: [p] }), join(root, 'Old'))
  await startSharing(page, { password: 'old engine' })
  const link = await waitLive(page, 90000)

  const r = await h.receiver(link, { initScript: likeChromium102 })
  assert.deepEqual(await installed(r.page), { hadNative: true, polyfilled: [true, true, true, true, true, true] })
  const got = await receiveAll(r.page, { password: 'old engine' })
  assert.deepEqual(Object.keys(got), ['Old/a.bin', 'Old/b.txt'])
  for (const [name, content] of Object.entries(files)) assert.ok(got[name].equals(content), name)
  // WebTorrent's bundle tidies the file system on load and leaves the refusal
  // unhandled: a console report, nothing more, as the transfer above shows.
  const unexpected = (p) => p.errors.map(String).filter((e) => !e.startsWith('SecurityError: The request is not allowed'))
  assert.deepEqual([unexpected(page), unexpected(r.page)], [[], []])
})
