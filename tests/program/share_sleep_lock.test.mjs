// The computer stays awake while receivers download: the program holds
// logind's sleep lock (a stand-in logind on a private system bus) while any
// share window counts a receiver downloading, names their number in the
// lock's reason, takes a new lock before letting the old one go when the
// number changes, and lets go once no one downloads or the window goes. An
// idle share holds nothing.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { startFakeLogind } from './support/fake_logind.mjs'
import { repoRoot } from './support/paths.mjs'
import { Program, waitUntil } from './support/program.mjs'
import { startTracker } from './support/servers.mjs'
import { startXvfb } from './support/xvfb.mjs'
import {
  LOCAL_WEBRTC_FLAGS, attachShare, closePageWindow, launchAgain, shareUrl, startSharing, useLocalTracker
} from './share_window_support.mjs'

const { texts } = JSON.parse(readFileSync(join(repoRoot, 'src', 'core', 'contract', 'texts.json'), 'utf8'))
const reason = (n) => n === 1 ? texts.sleepReasonOne : texts.sleepReasonMany.replace('{count}', String(n))

const scratch = mkdtempSync(join(tmpdir(), 'pellvane-sleep-lock-'))
const files = ['first.bin', 'second.bin'].map((name) => {
  const path = join(scratch, name)
  writeFileSync(path, Buffer.alloc(64 * 1024, name))
  return path
})

let x, tracker, logind, program

before(async () => {
  x = await startXvfb()
  tracker = await startTracker()
  logind = await startFakeLogind()
  program = await Program.start({
    display: x.display,
    env: { QTWEBENGINE_CHROMIUM_FLAGS: LOCAL_WEBRTC_FLAGS, DBUS_SYSTEM_BUS_ADDRESS: logind.address }
  })
  await program.waitForPage('pellvane://app/index.html')
})

after(async () => {
  await program?.stop()
  await logind?.stop()
  await tracker?.stop()
  await x?.stop()
  rmSync(scratch, { recursive: true, force: true })
})

// A live share of `path` in its own window: the DevTools session on its page.
async function liveShare (path) {
  await launchAgain(program, x.display, ['--share', path])
  const page = await attachShare(program, shareUrl(path))
  await useLocalTracker(page, tracker.url)
  await startSharing(page)
  return page
}

// What the page tells the shell as its receivers come and go.
const downloading = (page, count) =>
  page.evaluate(`window.pellvane.invoke('receivers_downloading', { count: ${count} }).then(() => 'told')`)

const lockWith = (why) => logind.locks().find((lock) => lock.why === why && logind.held().includes(lock))

describe('the sleep lock follows the receivers downloading', () => {
  let first, second

  test('an idle share holds no lock', async () => {
    first = await liveShare(files[0])
    // A later call from the same page is answered after the share went live:
    // anything the share did by then has reached the shell.
    assert.equal(await downloading(first, 0), 'told')
    assert.deepEqual(logind.locks(), [])
  })

  test('the lock names how many download and changes with them, the new before the old goes', async () => {
    await downloading(first, 2)
    const two = await waitUntil(() => lockWith(reason(2)), { what: 'the lock for 2 receivers' })
    assert.deepEqual({ what: two.what, who: two.who, why: two.why, mode: two.mode },
      { what: 'sleep', who: 'Pellvane', why: 'Sending files to 2 receivers', mode: 'block' })

    await downloading(first, 1)
    const one = await waitUntil(() => lockWith(reason(1)), { what: 'the lock for 1 receiver' })
    await waitUntil(() => logind.held().length === 1, { what: 'the lock for 2 to go' })
    const order = logind.events.filter((e) => e.event !== 'bus').map((e) => `${e.event} ${e.id}`)
    assert.deepEqual(order.slice(-2), [`inhibit ${one.id}`, `released ${two.id}`])

    // A second window's receivers add to the first's.
    second = await liveShare(files[1])
    await downloading(second, 2)
    await waitUntil(() => lockWith(reason(3)), { what: 'the lock for 3 receivers' })
    await downloading(first, 0)
    await waitUntil(() => lockWith(reason(2)), { what: 'the lock for 2 receivers again' })
    assert.equal(logind.held().length, 1)
  })

  test('no one downloading, or the window gone, lets go', async () => {
    const told = Date.now()
    await downloading(second, 0)
    await waitUntil(() => logind.held().length === 0, { what: 'the lock to go' })
    const released = logind.events.at(-1)
    assert.equal(released.event, 'released')
    console.log(`# the lock went ${released.at - told} ms after the page said no one downloads`)

    await downloading(second, 1)
    await waitUntil(() => lockWith(reason(1)), { what: 'the lock for 1 receiver' })
    const closing = Date.now()
    await closePageWindow(program, shareUrl(files[1]))
    await waitUntil(() => logind.held().length === 0, { what: 'the lock to go with its window' })
    console.log(`# the lock went ${logind.events.at(-1).at - closing} ms after the window was asked to close`)
  })
})
