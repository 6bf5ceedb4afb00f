// A share window runs its share and closes itself when the share ends: on
// "Stop sharing", and on the download limit after a real receiver got the
// file. Closing the main window leaves a share window, its share and the tray
// icon running; closing that last window then ends the program with status 0.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { randomBytes } from 'node:crypto'
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { repoRoot } from './support/paths.mjs'
import { needsHooks, Program, waitUntil } from './support/program.mjs'
import { Receiver } from './support/receiver.mjs'
import { startStaticServer, startTracker } from './support/servers.mjs'
import { startXvfb } from './support/xvfb.mjs'
import {
  LOCAL_WEBRTC_FLAGS, attachShare, closePageWindow, launchAgain, shareUrl, shareUrls, startSharing, startTrayer,
  trayIcon, useLocalTracker, windowLabels
} from './share_window_support.mjs'

const scratch = mkdtempSync(join(tmpdir(), 'pellvane-share-window-'))
const small = join(scratch, 'notes.txt')
const limited = join(scratch, 'limited édition.bin')
const kept = join(scratch, 'kept #1.bin')
const contents = { [small]: Buffer.from('notes'), [limited]: randomBytes(700 * 1024 + 5), [kept]: randomBytes(1024 * 1024 + 17) }
for (const [path, bytes] of Object.entries(contents)) writeFileSync(path, bytes)

let x, trayer, tracker, download, receiver

before(async () => {
  if (needsHooks) return
  x = await startXvfb()
  trayer = await startTrayer(x.display)
  tracker = await startTracker()
  download = await startStaticServer(join(repoRoot, 'web', 'download', 'dist'))
  receiver = await Receiver.launch()
})

after(async () => {
  await receiver?.close()
  await download?.stop()
  await tracker?.stop()
  await trayer?.stop()
  await x?.stop()
  rmSync(scratch, { recursive: true, force: true })
})

async function receive (link) {
  try {
    return await receiver.receive(link, { downloadOrigin: download.origin, trackerUrl: tracker.url })
  } catch (err) {
    throw new Error(`${err.message}; the tracker saw: ${JSON.stringify(tracker.log.slice(-30))}`)
  }
}

describe('a share window ends with its share', { skip: needsHooks }, () => {
  let program

  before(async () => {
    program = await Program.start({ display: x.display, args: ['--share', small], env: { QTWEBENGINE_CHROMIUM_FLAGS: LOCAL_WEBRTC_FLAGS } })
    await program.waitForPage('pellvane://app/index.html')
  })
  after(async () => { await program?.stop() })

  test('"Stop sharing" closes the window; the program runs on', async () => {
    const page = await attachShare(program, shareUrl(small))
    await startSharing(page)
    // The window may go before the answer to the click gets out.
    assert.equal(await program.closeWindowBy(page, 'document.getElementById("stopBtn").click(), "stopping"'), null)
    await waitUntil(async () => !(await shareUrls(program)).length, { what: 'the share window to close' })
    assert.deepEqual(await windowLabels(program), ['main'])
    assert.equal(program.exitStatus, null)
  })

  test('the last allowed download closes the window after the receiver has the file', async () => {
    await launchAgain(program, x.display, ['--share', limited])
    const page = await attachShare(program, shareUrl(limited))
    await useLocalTracker(page, tracker.url)
    const link = await startSharing(page, { maxDownloads: 1 })
    assert.equal(await page.evaluate('document.getElementById("downloadsEl").textContent'), '0/1 downloads used')
    const files = await receive(link)
    page.close()
    assert.deepEqual(Object.keys(files), ['limited édition.bin'])
    assert.ok(files['limited édition.bin'].equals(contents[limited]))
    await waitUntil(async () => !(await shareUrls(program)).length, { what: 'the share window to close', timeoutMs: 60000 })
    assert.deepEqual(await windowLabels(program), ['main'])
  })
})

describe('closing the main window while a share window is open', { skip: needsHooks }, () => {
  test('the share goes on for a receiver; closing the share window then ends the program with status 0', async () => {
    const program = await Program.start({ display: x.display, args: ['--share', kept], env: { QTWEBENGINE_CHROMIUM_FLAGS: LOCAL_WEBRTC_FLAGS } })
    try {
      await program.waitForPage('pellvane://app/index.html')
      const page = await attachShare(program, shareUrl(kept))
      await useLocalTracker(page, tracker.url)
      const link = await startSharing(page)

      await closePageWindow(program, 'pellvane://app/index.html')
      assert.equal(program.exitStatus, null, 'the program still runs')
      const labels = await windowLabels(program)
      assert.equal(labels.length, 1)
      assert.match(labels[0], /^share-[0-9a-f]+$/)
      await trayIcon(x.display)
      // A later launch brings no main window back; one with --share opens its window.
      assert.equal((await launchAgain(program, x.display, [])).code, 0)
      await launchAgain(program, x.display, ['--share', small])
      await program.waitForPage((u) => u === shareUrl(small))
      assert.deepEqual((await program.pages()).map((t) => t.url).sort(), [shareUrl(kept), shareUrl(small)].sort())
      await closePageWindow(program, shareUrl(small))
      assert.equal(program.exitStatus, null)

      const files = await receive(link)
      assert.ok(files['kept #1.bin'].equals(contents[kept]))
      assert.match(await page.evaluate('document.getElementById("status").textContent'), /^Live/)
      page.close()

      await closePageWindow(program, shareUrl(kept))
      assert.deepEqual(await program.waitForExit(), { code: 0, signal: null })
      assert.doesNotMatch(program.stderr, /error while running Pellvane/)
    } finally {
      await program.stop()
    }
  })
})
