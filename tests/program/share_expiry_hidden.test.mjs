// A share with an expiry ends on time while its window is minimised, also
// once the engine has begun to wake the hidden page's chained timers only
// once a minute (Chromium's intensive wake-up throttling, five minutes after
// a page is hidden; the engine's 102 takes no shorter grace period from its
// command line, so this test runs for about seven minutes).
//
// The page's clock is test-driven: an init script lets the test move
// Date.now() forward, so a 15-minute expiry is brought to its last seconds
// once the throttling has been seen to apply. A chained timer of the test's
// own shows when it does: its wake-ups come a minute apart.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { needsHooks, Program, waitUntil } from './support/program.mjs'
import { minimise } from './support/minimise.mjs'
import { windowsNamed } from './support/x11.mjs'
import { startXvfb } from './support/xvfb.mjs'
import { attachShare, shareUrl, shareUrls, startSharing } from './share_window_support.mjs'

const THROTTLED_FLAGS = '--enable-features=IntensiveWakeUpThrottling'
// How late the share may end after its deadline: the page's one-second pace
// and a busy machine, far below the minute a throttled timer waits.
const ON_TIME_MS = 10000

const scratch = mkdtempSync(join(tmpdir(), 'pellvane-expiry-'))
const file = join(scratch, 'minutes.txt')
writeFileSync(file, 'expiring')

let x
before(async () => {
  if (needsHooks) return
  x = await startXvfb()
})
after(async () => {
  await x?.stop()
  rmSync(scratch, { recursive: true, force: true })
})

// Test-only page set-up, before the page's own scripts: a movable clock, and
// a chained timer whose wake-up times show the engine's throttling.
const PAGE_SEAM = `(() => {
  const realNow = Date.now.bind(Date)
  let offset = 0
  Date.now = () => realNow() + offset
  globalThis.__advanceClock = (ms) => { offset += ms; return Date.now() }
  globalThis.__wakes = []
  const chain = () => { globalThis.__wakes.push(performance.timeOrigin + performance.now()); setTimeout(chain, 1000) }
  setTimeout(chain, 1000)
})()`

test('a share expiring while its window is minimised and throttled ends within seconds of its deadline', { skip: needsHooks, timeout: 570000 }, async (t) => {
  const program = await Program.start({
    display: x.display, args: ['--share', file], env: { QTWEBENGINE_CHROMIUM_FLAGS: THROTTLED_FLAGS }
  })
  try {
    await program.waitForPage('pellvane://app/index.html')
    const url = shareUrl(file)
    const page = await attachShare(program, url)
    await page.send('Page.enable')
    await page.send('Page.addScriptToEvaluateOnNewDocument', { source: PAGE_SEAM })
    const loaded = page.waitFor('Page.loadEventFired')
    await page.send('Page.reload')
    await loaded
    await waitUntil(() => page.evaluate('typeof globalThis.__advanceClock === "function" && document.readyState === "complete"'),
      { what: 'the share page with the test clock' })

    await page.evaluate('document.getElementById("expiry").value = "15m"')
    await startSharing(page)
    assert.match(await page.evaluate('document.getElementById("expiryEl").textContent'), /^Expires in 1[45]:\d\d$/)

    const windows = await windowsNamed(x.display, 'Pellvane')
    assert.equal(windows.length, 2, 'the main window and the share window')
    await minimise(x.display, windows)
    await waitUntil(() => page.evaluate('document.visibilityState === "hidden"'), { what: 'the share page to be hidden' })

    // The throttling is on once the test's chained timer wakes a minute after
    // its last wake-up; the page's own timers woke in that same moment.
    const lastGap = 'globalThis.__wakes.length > 1 && __wakes[__wakes.length - 1] - __wakes[__wakes.length - 2]'
    await waitUntil(async () => (await page.evaluate(lastGap)) > 30000,
      { timeoutMs: 480000, intervalMs: 200, what: 'the engine to throttle the hidden page\'s chained timers' })

    // Bring the deadline to three seconds from now.
    const deadlineIn = 3000
    const remaining = await page.evaluate(`(() => {
      const m = document.getElementById('expiryEl').textContent.match(/^Expires in (\\d+):(\\d\\d)$/)
      return (Number(m[1]) * 60 + Number(m[2])) * 1000
    })()`)
    await page.evaluate(`__advanceClock(${remaining - deadlineIn})`)
    const dueAt = Date.now() + deadlineIn
    assert.equal(await page.evaluate('document.visibilityState'), 'hidden')

    // The share ends: the page shows "Expired" and its window closes.
    await waitUntil(async () => !(await shareUrls(program)).includes(url),
      { timeoutMs: 120000, intervalMs: 100, what: 'the expired share\'s window to close' })
    const late = Date.now() - dueAt
    page.close()
    t.diagnostic(`the share ended ${late} ms after its deadline`)
    assert.ok(late < ON_TIME_MS, `the share ended ${late} ms after its deadline`)
    assert.equal(program.exitStatus, null, 'the program runs on')
  } finally {
    await program.stop()
  }
})
