// A sender whose windows are minimised for the whole transfer still serves
// its share to a real receiver on the download page, its page hidden all
// along. The speed beside the same share with the windows shown, measured in
// the same run, is a figure for the log, not an assertion: it varies with
// the machine's load.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { ReceivingBrowser, pageState, saveFiles } from './support/download_page.mjs'
import { minimise } from './support/minimise.mjs'
import { randomFile, sha256 } from './support/random_file.mjs'
import { giveUp, waitUntil } from './support/program.mjs'
import { startSharingStage } from './support/sharing_stage.mjs'
import { windowsNamed } from './support/x11.mjs'
import { attachShare, closePageWindow, launchAgain, shareUrl, startSharing, useLocalTracker } from './share_window_support.mjs'

const MiB = 1024 * 1024
const SHARE_SIZE = 32 * MiB

const scratch = mkdtempSync(join(tmpdir(), 'pellvane-hidden-sender-'))
let stage, x, tracker, download, program

before(async () => {
  stage = await startSharingStage()
  ;({ x, tracker, download, program } = stage)
})

after(async () => {
  await stage?.stop()
  rmSync(scratch, { recursive: true, force: true })
})

const visibility = (page) => page.evaluate('document.visibilityState')

// One receiver downloads the share while `during()` is checked on every
// look at its page; returns the files and the time from the first bytes the
// page showed to the files being ready.
async function timedReceive (link, during) {
  const receiver = await ReceivingBrowser.launch(mkdtempSync(join(scratch, 'receiver-')), { trackerUrl: tracker.url })
  try {
    const page = await receiver.open(link, download.origin)
    let firstBytesAt = null
    const readyAt = await waitUntil(async () => {
      await during()
      const state = await pageState(page)
      if (state.error) throw giveUp(new Error(`the download page failed: ${state.status}`))
      if (firstBytesAt === null && (state.progress > 0 || state.ready)) firstBytesAt = Date.now()
      return state.ready && Date.now()
    }, { timeoutMs: 900000, intervalMs: 100, what: 'the share on the download page' })
    const files = await saveFiles(page)
    return { files, ms: readyAt - firstBytesAt }
  } finally {
    await receiver.close()
  }
}

test('a sender minimised for the whole transfer serves its share whole; both speeds go to the log', async (t) => {
  const file = randomFile(scratch, 'while away.bin', SHARE_SIZE)
  const launched = await launchAgain(program, x.display, ['--share', file.path])
  assert.equal(launched.code, 0, launched.stderr)
  const page = await attachShare(program, shareUrl(file.path))
  try {
    await useLocalTracker(page, tracker.url)
    const link = await startSharing(page, { timeoutMs: 600000 })

    const shown = await timedReceive(link, async () => {
      assert.equal(await visibility(page), 'visible', 'the share window is shown')
    })
    assert.equal(sha256(shown.files['while away.bin']), file.sha256)

    const windows = await windowsNamed(x.display, 'Pellvane')
    assert.equal(windows.length, 2, 'the main window and the share window')
    await minimise(x.display, windows)
    await waitUntil(async () => (await visibility(page)) === 'hidden', { what: 'the share page to be hidden' })
    const hidden = await timedReceive(link, async () => {
      if (await visibility(page) !== 'hidden') throw giveUp(new Error('the share page was shown during the transfer'))
    })
    assert.equal(sha256(hidden.files['while away.bin']), file.sha256)
    assert.equal(await visibility(page), 'hidden')

    const speed = (ms) => `${(SHARE_SIZE / MiB / (ms / 1000)).toFixed(1)} MiB/s (${ms} ms)`
    t.diagnostic(`${SHARE_SIZE / MiB} MiB, first bytes to all in: shown ${speed(shown.ms)}, minimised ${speed(hidden.ms)}`)
  } finally {
    await closePageWindow(program, shareUrl(file.path))
    rmSync(file.path, { force: true })
  }
})
