// The computer stays awake while receivers download: the program holds
// logind's sleep lock (a stand-in logind on a private system bus) while any
// share window counts a receiver downloading, names their number in the
// lock's reason, takes a new lock before letting the old one go when the
// number changes, and lets go once no one downloads or the window goes. An
// idle share holds nothing. Real receivers on the download page hold it
// while they download, and let it go when they have the file or leave; the
// counts of several windows (which real receivers would make slowly) are
// told by the pages themselves, as their receivers list does.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { randomBytes } from 'node:crypto'
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { waitForMidTransfer } from './support/download_page.mjs'
import { startFakeLogind } from './support/fake_logind.mjs'
import { repoRoot } from './support/paths.mjs'
import { Program, waitUntil } from './support/program.mjs'
import { Receiver, toLocalLink } from './support/receiver.mjs'
import { startStaticServer, startTracker } from './support/servers.mjs'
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

// For real receivers: one that takes it whole, one that leaves half way.
const whole = join(scratch, 'whole.bin')
const wholeData = randomBytes(4 * 1024 * 1024 + 5)
writeFileSync(whole, wholeData)
const large = join(scratch, 'large.bin')
writeFileSync(large, randomBytes(96 * 1024 * 1024))

let x, tracker, download, receiver, logind, program

before(async () => {
  x = await startXvfb()
  tracker = await startTracker()
  download = await startStaticServer(join(repoRoot, 'web', 'download', 'dist'))
  receiver = await Receiver.launch()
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
  await receiver?.close()
  await download?.stop()
  await tracker?.stop()
  await x?.stop()
  rmSync(scratch, { recursive: true, force: true })
})

// A live share of `path` in its own window: the DevTools session on its page.
async function liveShare (path) {
  await launchAgain(program, x.display, ['--share', path])
  const page = await attachShare(program, shareUrl(path))
  await useLocalTracker(page, tracker.url)
  // A loaded machine can take a minute to hash and announce.
  page.link = await startSharing(page, { timeoutMs: 180000 })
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

  test('no one downloading, a new document or the window gone lets go', async () => {
    const told = Date.now()
    await downloading(second, 0)
    await waitUntil(() => logind.held().length === 0, { what: 'the lock to go' })
    const released = logind.events.at(-1)
    assert.equal(released.event, 'released')
    console.log(`# the lock went ${released.at - told} ms after the page said no one downloads`)

    // A reload ends the document's share: its count goes with it.
    await downloading(first, 1)
    await waitUntil(() => lockWith(reason(1)), { what: 'the lock for 1 receiver' })
    await useLocalTracker(first, tracker.url)
    await waitUntil(() => logind.held().length === 0, { what: 'the lock to go with the reloaded document' })

    await downloading(second, 1)
    await waitUntil(() => lockWith(reason(1)), { what: 'the lock for 1 receiver' })
    const closing = Date.now()
    await closePageWindow(program, shareUrl(files[1]))
    await waitUntil(() => logind.held().length === 0, { what: 'the lock to go with its window' })
    console.log(`# the lock went ${logind.events.at(-1).at - closing} ms after the window was asked to close`)
  })
})

describe('real receivers hold the lock while they download', () => {
  test('held while a receiver downloads, let go once it has the file', async () => {
    const page = await liveShare(whole)
    const before = logind.locks().length
    const files = await receiver.receive(page.link, { downloadOrigin: download.origin, trackerUrl: tracker.url })
    const received = Date.now()
    assert.ok(files['whole.bin'].equals(wholeData), 'the receiver got the shared bytes')
    const taken = logind.locks().slice(before)
    assert.ok(taken.length > 0, 'a lock was taken while the receiver downloaded')
    assert.equal(taken[0].why, reason(1))
    await waitUntil(() => logind.held().length === 0, { what: 'the lock to go once the receiver has the file' })
    console.log(`# the lock went ${logind.events.at(-1).at - received} ms after the receiver saved the file`)
    await closePageWindow(program, shareUrl(whole))
  })

  test('let go when a receiver leaves half way', async () => {
    const page = await liveShare(large)
    const context = await receiver.browser.newContext({ permissions: ['microphone'] })
    try {
      await context.addInitScript((url) => { globalThis.WEBTORRENT_ANNOUNCE = [url] }, tracker.url)
      const receiving = await context.newPage()
      await receiving.goto(toLocalLink(page.link, download.origin))
      await waitUntil(() => lockWith(reason(1)), { timeoutMs: 120000, what: 'the lock for the receiver' })
      await waitForMidTransfer(receiving)
    } finally {
      await context.close()
    }
    const left = Date.now()
    // The sender learns of a receiver gone when its connection closes, which
    // a browser that went away without a word leaves to WebRTC's own checks.
    await waitUntil(() => logind.held().length === 0, { timeoutMs: 120000, what: 'the lock to go once the receiver left' })
    console.log(`# the lock went ${logind.events.at(-1).at - left} ms after the receiver left`)
    await closePageWindow(program, shareUrl(large))
  })
})
