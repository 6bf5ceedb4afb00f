// Process control from a page: app_restart ends this instance with status 0
// and starts the program again (same arguments, the single-instance lock
// already released), and app_exit ends it with the code the page gives.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { CdpSession } from './support/cdp.mjs'
import { Program, waitUntil } from './support/program.mjs'
import { startXvfb } from './support/xvfb.mjs'

let x, program

before(async () => {
  x = await startXvfb()
  program = await Program.start({ display: x.display })
})

after(async () => {
  // A restarted instance is no child of this test: end it through its page.
  for (const target of await program?.pages().catch(() => []) ?? []) {
    const session = await CdpSession.connect(target.webSocketDebuggerUrl).catch(() => null)
    await session?.evaluate('window.pellvane?.invoke("app_exit", { code: 0 }), true').catch(() => {})
    session?.close()
  }
  await program?.stop()
  await x?.stop()
})

test('app_restart starts a new instance; app_exit ends it with its code', async () => {
  const page = await program.attach('pellvane://app/index.html')
  const firstTarget = page.target.id
  // The answer may not come back: the program ends right after the call.
  await page.evaluate('window.pellvane.invoke("app_restart", {}), true').catch(() => true)
  page.close()
  assert.deepEqual(await program.waitForExit(), { code: 0, signal: null })

  // The new instance inherits the environment: the same debugging port. A new
  // page's DevTools connection can be dropped once while it settles, so each
  // question goes through a fresh connection until one answers.
  const restartedPage = async () => {
    const pages = await program.pages().catch(() => [])
    return pages.find((p) => p.url === 'pellvane://app/index.html' && p.id !== firstTarget)
  }
  const ask = (expression) => waitUntil(async () => {
    const next = await restartedPage()
    if (!next) return null
    const session = await CdpSession.connect(next.webSocketDebuggerUrl)
    try {
      if (!(await session.evaluate('typeof window.pellvane === "object" && document.readyState === "complete"'))) return null
      return { value: await session.evaluate(expression) }
    } finally {
      session.close()
    }
  }, { timeoutMs: 60000, what: 'the restarted program\'s main page' })

  assert.deepEqual(await ask('window.pellvane.invoke("app_exit", { code: "x" }).catch((e) => e)'),
    { value: 'invalid args `code` for command `app_exit`: expected an integer' })
  // The program may end before its answer leaves: a lost answer is no failure,
  // the page going away is the proof.
  const session = await CdpSession.connect((await restartedPage()).webSocketDebuggerUrl)
  await session.evaluate('window.pellvane.invoke("app_exit", { code: 0 }), true').catch(() => {})
  session.close()
  await waitUntil(async () => !(await program.pages().catch(() => null)), { what: 'the restarted program to end' })
})
