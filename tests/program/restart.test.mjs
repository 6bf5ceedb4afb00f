// Process control from a page: app_restart ends this instance with status 0
// and starts the program again (same arguments, the single-instance lock
// already released), and app_exit ends it with the code the page gives.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { CdpSession } from './support/cdp.mjs'
import { Program, processEnded, waitUntil } from './support/program.mjs'
import { startXvfb } from './support/xvfb.mjs'

let x, program

before(async () => {
  x = await startXvfb()
  program = await Program.start({ display: x.display })
})

after(async () => {
  // stop() also ends the restarted instance, which is no child of this test.
  await program?.stop()
  await x?.stop()
})

test('app_restart starts a new instance; app_exit ends it with its code', async () => {
  const page = await program.attach('pellvane://app/index.html')
  const firstTarget = page.target.id
  // The program may end before its answer leaves: the exit status is the proof.
  assert.deepEqual(await program.endBy(page, 'window.pellvane.invoke("app_restart", {}), true'), { code: 0, signal: null })
  const [restarted, ...more] = await waitUntil(() => {
    const pids = program.sessionProcesses()
    return pids.length ? pids : null
  }, { what: 'the restarted instance' })
  assert.deepEqual(more, [], 'one new instance')

  // The new instance inherits the environment: the same debugging port. A new
  // page's DevTools connection can be dropped once while it settles, so each
  // question goes through a fresh connection until one answers.
  const restartedPage = async () => {
    const pages = await program.pages()
    return pages.find((p) => p.url === 'pellvane://app/index.html' && p.id !== firstTarget)
  }
  const withRestartedPage = (use) => waitUntil(async () => {
    const next = await restartedPage()
    if (!next) return null
    const session = await CdpSession.connect(next.webSocketDebuggerUrl)
    try {
      if (!(await session.evaluate('typeof window.pellvane === "object" && document.readyState === "complete"'))) return null
      return { value: await use(session) }
    } finally {
      session.close()
    }
  }, { timeoutMs: 60000, what: 'the restarted program\'s main page' })

  assert.deepEqual(await withRestartedPage((session) => session.evaluate('window.pellvane.invoke("app_exit", { code: "x" }).catch((e) => e)')),
    { value: 'invalid args `code` for command `app_exit`: expected an integer' })
  // The program may end before its answer leaves: a lost answer is no failure,
  // the process ending is the proof.
  await withRestartedPage((session) => session.evaluateEnding('window.pellvane.invoke("app_exit", { code: 0 }), true'))
  await waitUntil(() => processEnded(restarted), { what: 'the restarted program to end' })
})
