// The piece store against a stand-in for XMLHttpRequest that answers from a
// share held in memory, in a later task, as the browser does.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { CHANGED_TEXT, ShellPieceStore } from '../../src/shared/shell-piece-store.js'

const TOKEN = 'ab'.repeat(32)
const PIECE = 64
const LENGTH = 3 * PIECE + 10 // four pieces, the last one short
const share = Uint8Array.from({ length: LENGTH }, (_, i) => (i * 7 + 3) & 0xff)

// Every request the store makes, and how the shell answers each piece.
function fakeShell ({ answers = {}, hold = false } = {}) {
  const requests = []
  const held = []
  class FakeXhr {
    open (method, url) { this.method = method; this.url = url }
    send () {
      requests.push(this.url)
      const respond = () => {
        if (this.aborted) return
        const index = Number(this.url.split('/').pop())
        const answer = answers[index] ?? { status: 200, body: share.slice(index * PIECE, Math.min((index + 1) * PIECE, LENGTH)) }
        if (answer.network) return this.onerror()
        this.status = answer.status
        this.response = answer.body === undefined ? null : new Uint8Array(answer.body).buffer
        this.onload()
      }
      if (hold) held.push(respond)
      else setImmediate(respond)
    }

    abort () { this.aborted = true; this.onabort() }
  }
  return { FakeXhr, requests, release: () => held.splice(0).forEach((r) => r()) }
}

function storeOn (shell, extra = {}) {
  const errors = []
  const store = new ShellPieceStore(PIECE, { token: TOKEN, length: LENGTH, onError: (t) => errors.push(t), XMLHttpRequest: shell.FakeXhr, ...extra })
  const get = (index, opts) => new Promise((resolve, reject) => store.get(index, opts, (err, buf) => (err ? reject(err) : resolve(buf))))
  return { store, errors, get }
}

const expected = (index, offset, length) => share.slice(index * PIECE + offset, index * PIECE + offset + length)

test('reads: blocks inside a piece, whole pieces, the short last piece; each piece fetched once from the token\'s route', async () => {
  const shell = fakeShell()
  const { get } = storeOn(shell, { base: 'pellvane://app' })
  const reads = [
    { index: 1, opts: { offset: 0, length: 16 } },
    { index: 1, opts: { offset: 16, length: 16 } },
    { index: 1, opts: { offset: 48, length: 16 } },
    { index: 1, opts: null },
    { index: 3, opts: { offset: 4, length: 6 } },
    { index: 3, opts: {} },
    { index: 0, opts: { offset: 63, length: 1 } }
  ]
  for (const { index, opts } of reads) {
    const offset = opts?.offset ?? 0
    const length = opts?.length ?? (index === 3 ? 10 : PIECE) - offset
    assert.deepEqual(await get(index, opts), expected(index, offset, length), JSON.stringify({ index, opts }))
  }
  assert.deepEqual(shell.requests, [1, 3, 0].map((i) => `pellvane://app/.pellvane-piece/${TOKEN}/${i}`))
})

test('the last two pieces stay cached; a third one pushes out the least recently read', async () => {
  const shell = fakeShell()
  const { get } = storeOn(shell)
  for (const index of [0, 1, 0, 2, 0, 1]) await get(index, { offset: 0, length: 8 })
  // 0, 1 fetched; 0 from cache; 2 pushes out 1; 0 cached; 1 again.
  assert.deepEqual(shell.requests.map((u) => Number(u.split('/').pop())), [0, 1, 2, 1])
})

test('blocks asked for while their piece is on its way share one request', async () => {
  const shell = fakeShell({ hold: true })
  const { get } = storeOn(shell)
  const blocks = [0, 16, 32, 48].map((offset) => get(2, { offset, length: 16 }))
  const other = get(0, { offset: 0, length: 16 })
  await new Promise(setImmediate)
  assert.equal(shell.requests.length, 2)
  shell.release()
  assert.deepEqual(await Promise.all(blocks), [0, 16, 32, 48].map((o) => expected(2, o, 16)))
  assert.deepEqual(await other, expected(0, 0, 16))
})

test('failures: every block waiting for the piece fails, the status line gets the text once per request, the next read asks again', async () => {
  const named = '\u201Cclip.mov\u201D has changed since it was shared \u2014 stop and share it again.'
  const cases = [
    { what: 'a refused piece (the shell fails the request)', answer: { network: true }, text: CHANGED_TEXT },
    { what: 'a status with a text, which is not shown', answer: { status: 409, body: new TextEncoder().encode(named) }, text: CHANGED_TEXT },
    { what: 'a status without a text', answer: { status: 404 }, text: CHANGED_TEXT },
    { what: 'a piece of the wrong length', answer: { status: 200, body: new Uint8Array(PIECE - 1) }, text: CHANGED_TEXT }
  ]
  for (const { what, answer, text } of cases) {
    const shell = fakeShell({ answers: { 1: answer } })
    const { get, errors } = storeOn(shell)
    const results = await Promise.allSettled([get(1, { offset: 0, length: 16 }), get(1, { offset: 16, length: 16 })])
    assert.deepEqual(results.map((r) => r.reason?.message), [text, text], what)
    assert.deepEqual(errors, [text], what)
    await assert.rejects(get(1, { offset: 0, length: 16 }), { message: text }, what)
    assert.equal(shell.requests.length, 2, `${what}: a failed piece is not cached`)
    assert.deepEqual(await get(0, { offset: 0, length: 16 }), expected(0, 0, 16), `${what}: other pieces still read`)
  }
})

test('refusals: writes, reads outside the share or a piece, and everything after close', async () => {
  const shell = fakeShell({ hold: true })
  const { store, get, errors } = storeOn(shell)
  await assert.rejects(new Promise((resolve, reject) => store.put(0, new Uint8Array(PIECE), (err) => (err ? reject(err) : resolve()))), /read only/)
  for (const [index, opts] of [[4, null], [-1, null], [1.5, null], [3, { offset: 4, length: 7 }], [0, { offset: 60, length: 8 }]]) {
    await assert.rejects(get(index, opts), Error, JSON.stringify({ index, opts }))
  }
  assert.equal(shell.requests.length, 0)

  const waiting = get(0, { offset: 0, length: 16 })
  await new Promise((resolve) => store.close(resolve))
  await assert.rejects(waiting, /closed/)
  await assert.rejects(get(0, null), /closed/)
  shell.release()
  assert.deepEqual(errors, [], 'closing is not a failure to show')
  assert.throws(() => new ShellPieceStore(PIECE, { length: LENGTH }), /token/)
})
