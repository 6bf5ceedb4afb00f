// The program tests' own support under the races a busy machine brings: a
// call that ends its page or the program may lose its answer, a closed
// DevTools connection fails what waits on it at once, and a program that ends
// fails a test-hook request at once, with its status.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { CdpSession } from './support/cdp.mjs'
import { WebSocketServer } from './support/deps.mjs'
import { giveUp, Program, waitUntil } from './support/program.mjs'
import { startXvfb } from './support/xvfb.mjs'

const scratch = mkdtempSync(join(tmpdir(), 'pellvane-harness-'))
after(() => rmSync(scratch, { recursive: true, force: true }))

// A stand-in DevTools endpoint: each evaluated expression names what it does.
async function fakeDevTools () {
  const server = new WebSocketServer({ host: '127.0.0.1', port: 0 })
  await new Promise((resolve) => server.once('listening', resolve))
  server.on('connection', (socket) => socket.on('message', (data) => {
    const { id, params } = JSON.parse(data.toString())
    const answers = {
      'drop the connection': null,
      'target navigated': { id, error: { code: -32000, message: 'Inspected target navigated or closed' } },
      'throw in the page': { id, result: { result: {}, exceptionDetails: { exception: { description: 'Error: boom' } } } }
    }
    const answer = params.expression in answers ? answers[params.expression] : { id, result: { result: { value: params.expression } } }
    if (answer) socket.send(JSON.stringify(answer))
    else socket.terminate()
  }))
  return {
    url: `ws://127.0.0.1:${server.address().port}/devtools/page/1`,
    stop: () => new Promise((resolve) => {
      for (const client of server.clients) client.terminate()
      server.close(resolve)
    })
  }
}

describe('a DevTools session whose page goes away', () => {
  let devtools
  before(async () => { devtools = await fakeDevTools() })
  after(async () => { await devtools?.stop() })

  test('an ending call: a lost answer counts as sent, the page\'s own exception does not', async () => {
    for (const [expression, expected] of [
      ['answered', { answered: true, value: 'answered' }],
      ['drop the connection', { answered: false }],
      ['target navigated', { answered: false }],
      ['throw in the page', /evaluate failed: Error: boom/]
    ]) {
      const session = await CdpSession.connect(devtools.url)
      try {
        if (expected instanceof RegExp) await assert.rejects(session.evaluateEnding(expression), expected)
        else assert.deepEqual(await session.evaluateEnding(expression), expected, expression)
      } finally {
        session.close()
      }
    }
  })

  test('once the connection is closed, calls and waits fail at once instead of hanging', { timeout: 30000 }, async () => {
    const session = await CdpSession.connect(devtools.url)
    const waiting = session.waitFor('Page.loadEventFired')
    await assert.rejects(session.evaluate('drop the connection'), /Runtime.evaluate: connection closed/)
    await assert.rejects(waiting, /Page.loadEventFired: connection closed/)
    await assert.rejects(session.evaluate('1 + 1'), /Runtime.evaluate: connection closed/)
    await assert.rejects(session.waitFor('Page.loadEventFired'), /connection closed/)
  })

  test('a wait ends at once on an error that retrying cannot mend, and names the last other one', async () => {
    let calls = 0
    await assert.rejects(waitUntil(() => { calls++; throw giveUp(new Error('the page shows an error')) }),
      /the page shows an error/)
    assert.equal(calls, 1)
    await assert.rejects(waitUntil(() => { throw new Error('not yet') }, { timeoutMs: 300, what: 'a state' }),
      /timed out waiting for a state \(last error: not yet\)/)
  })
})

test('a test-hook request to a program that ends without answering fails at once with its status', { timeout: 30000 }, async () => {
  const runtimeDir = mkdtempSync(join(scratch, 'run-'))
  const hookSocket = join(runtimeDir, 'test-hook.sock')
  // A stand-in program: its hook takes the request, then the program ends.
  const script = join(scratch, 'ends-on-request.cjs')
  writeFileSync(script, `require('node:net').createServer((c) => c.once('data', () => {
    process.stderr.write('ending mid-request\\n'); process.exit(3) })).listen(process.argv[2])`)
  const child = spawn(process.execPath, [script, hookSocket], { stdio: ['ignore', 'pipe', 'pipe'] })
  const program = new Program(child, { debugPort: 0, runtimeDir, ownRuntimeDir: true, hookSocket, startedAt: Date.now(), program: process.execPath })
  try {
    await assert.rejects(program.hook({ op: 'windows' }), /the program ended \{"code":3,"signal":null\}[\s\S]*ending mid-request/)
    await assert.rejects(program.hook({ op: 'windows' }), /the program ended/)
  } finally {
    await program.stop()
  }
})

describe('the real program ending a page before DevTools answers', () => {
  let x, program
  const file = join(scratch, 'shared.txt')
  writeFileSync(file, 'shared\n')

  before(async () => {
    x = await startXvfb()
    program = await Program.start({ display: x.display, args: ['--share', file] })
  })
  after(async () => {
    await program?.stop()
    await x?.stop()
  })

  // The evaluation never settles, so its only possible end is the page going
  // away: the answer is lost every time, not only on a busy machine.
  const neverAnswered = 'window.pellvane.closeWindow(), (window.__never = new Promise(() => {}))'

  test('a share window closed that way is gone and the program runs on', async () => {
    const share = await program.attach('pellvane://app/share.html')
    assert.equal(await program.closeWindowBy(share, neverAnswered), null)
    assert.deepEqual((await program.pages()).map((p) => p.url), ['pellvane://app/index.html'])
  })

  test('the last window closed that way ends the program with status 0', async () => {
    const main = await program.attach('pellvane://app/index.html')
    assert.deepEqual(await program.endBy(main, neverAnswered), { code: 0, signal: null })
  })
})
