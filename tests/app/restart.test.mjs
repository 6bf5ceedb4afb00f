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

  // The new instance inherits the environment: the same debugging port. Its
  // first page document may be replaced once, so connect until the bridge answers.
  const session = await waitUntil(async () => {
    const pages = await program.pages().catch(() => [])
    const next = pages.find((p) => p.url === 'pellvane://app/index.html' && p.id !== firstTarget)
    if (!next) return null
    const candidate = await CdpSession.connect(next.webSocketDebuggerUrl)
    try {
      if (await candidate.evaluate('typeof window.pellvane === "object" && document.readyState === "complete"')) return candidate
    } catch {}
    candidate.close()
    return null
  }, { timeoutMs: 60000, what: 'the restarted program\'s main page' })
  assert.deepEqual(await session.evaluate('window.pellvane.invoke("app_exit", { code: "x" }).catch((e) => e)'),
    'invalid args `code` for command `app_exit`: expected an integer')
  await session.evaluate('window.pellvane.invoke("app_exit", { code: 0 }), true')
  session.close()
  await waitUntil(async () => !(await program.pages().catch(() => null)), { what: 'the restarted program to end' })
})
