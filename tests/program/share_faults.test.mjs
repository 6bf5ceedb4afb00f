// Shares of the real program survive what fails around them, with real
// receivers on the download page: a tracker that fails mid-transfer and comes
// back (the connected receiver goes on, a new one joins once it is back), a
// receiver's browser killed mid-transfer (the link opened again takes up what
// the dead page kept and completes), a sender that stops mid-transfer (the
// receiver's page keeps what arrived and finishes once the same file is
// shared again), and a shared file written
// in place after "Live" (the sender says it changed and sends none of it).
//
// Each fault hits once the receiver's page shows some bytes received and not
// all; the shares are large enough for that on a quiet machine.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { randomBytes } from 'node:crypto'
import { closeSync, mkdtempSync, openSync, rmSync, writeSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { CHANGED_TEXT } from '../../ui/src/shared/shell-piece-store.js'
import { NOT_SHARING_TEXT } from '../../web/download/src/diagnosis.js'
import { ReceivingBrowser, pageState, privateFiles, saveFiles, waitForMidTransfer } from './support/download_page.mjs'
import { randomFile, sha256 } from './support/random_file.mjs'
import { waitUntil } from './support/program.mjs'
import { startTracker } from './support/servers.mjs'
import { startSharingStage } from './support/sharing_stage.mjs'
import { attachShare, closePageWindow, launchAgain, shareUrl, startSharing, useLocalTracker } from './share_window_support.mjs'

const MiB = 1024 * 1024
const SHARE_SIZE = 24 * MiB
// How soon a new receiver and the sender must find each other once the
// tracker is back: both retry within seconds.
const REJOIN_MS = 120000

const scratch = mkdtempSync(join(tmpdir(), 'pellvane-faults-'))
let stage, x, tracker, download, program

before(async () => {
  stage = await startSharingStage()
  ;({ x, tracker, download, program } = stage)
})

after(async () => {
  await stage?.stop()
  rmSync(scratch, { recursive: true, force: true })
})

// A share window for `path`, live and announced on the tracker: { page, link }.
async function shareLive (path) {
  const launched = await launchAgain(program, x.display, ['--share', path])
  assert.equal(launched.code, 0, launched.stderr)
  const page = await attachShare(program, shareUrl(path))
  await useLocalTracker(page, tracker.url)
  const seen = tracker.log.length
  const link = await startSharing(page, { timeoutMs: 600000 })
  await waitUntil(() => tracker.log.slice(seen).some((a) => a.event === 'start' && a.offers > 0),
    { timeoutMs: 600000, what: 'the live share to announce itself on the tracker' })
  return { page, link }
}

const senderStatus = (share) => share.page.evaluate(`({
  status: document.getElementById('status').textContent,
  error: document.querySelector('#status .error')?.textContent ?? null
})`)

const profile = (name) => mkdtempSync(join(scratch, `${name}-`))

test('a tracker that fails mid-transfer: the connected receiver goes on, a new one joins once it is back', async (t) => {
  const file = randomFile(scratch, 'through the outage.bin', SHARE_SIZE)
  const share = await shareLive(file.path)
  const first = await ReceivingBrowser.launch(profile('first'), { trackerUrl: tracker.url })
  const second = await ReceivingBrowser.launch(profile('second'), { trackerUrl: tracker.url })
  try {
    const firstPage = await first.open(share.link, download.origin)
    const before = await waitForMidTransfer(firstPage)
    await tracker.crash()
    const port = tracker.port
    // The connected receiver goes on without the tracker; a new one finds no
    // one to ask.
    const secondPage = await second.open(share.link, download.origin)
    await waitUntil(async () => {
      const state = await pageState(firstPage)
      return state.ready || state.progress > before.progress
    }, { timeoutMs: 600000, what: 'the connected receiver to go on while the tracker is down' })
    assert.equal((await pageState(secondPage)).progress, 0, 'nothing reaches a receiver that no tracker introduced')

    tracker = stage.tracker = await startTracker({ port })
    const back = Date.now()
    await waitUntil(async () => {
      const state = await pageState(secondPage)
      return state.ready || state.progress > 0
    }, { timeoutMs: REJOIN_MS, what: 'the new receiver to reach the sender once the tracker is back' })
    t.diagnostic(`the new receiver had its first bytes ${Date.now() - back} ms after the tracker was back`)
    const firstFiles = await saveFiles(firstPage)
    assert.equal(sha256(firstFiles['through the outage.bin']), file.sha256, 'the connected receiver got the share whole')
    const secondFiles = await saveFiles(secondPage)
    assert.equal(sha256(secondFiles['through the outage.bin']), file.sha256, 'the new receiver got the share whole')
    assert.deepEqual(await senderStatus(share), { status: 'Live — ready to share', error: null }, 'the sender stays live')
  } finally {
    await first.close()
    await second.close()
    await closePageWindow(program, shareUrl(file.path))
    rmSync(file.path, { force: true })
  }
})

test('a receiver whose browser is killed mid-transfer gets the share whole when the link is opened again', async () => {
  const file = randomFile(scratch, 'after the crash.bin', SHARE_SIZE)
  const share = await shareLive(file.path)
  const dir = profile('crashing')
  let receiver = await ReceivingBrowser.launch(dir, { trackerUrl: tracker.url })
  try {
    const page = await receiver.open(share.link, download.origin)
    await waitForMidTransfer(page)
    const [crashed] = Object.keys(await privateFiles(page))
    assert.match(crashed, /^pellvane-/, 'the page keeps the share in its private files')
    await receiver.kill()

    receiver = await ReceivingBrowser.launch(dir, { trackerUrl: tracker.url })
    const again = await receiver.open(share.link, download.origin)
    const files = await saveFiles(again)
    assert.equal(sha256(files['after the crash.bin']), file.sha256)
    // The reopened page took up what the killed one kept.
    assert.deepEqual(Object.keys(await privateFiles(again)), [crashed])
    assert.deepEqual(await senderStatus(share), { status: 'Live — ready to share', error: null })
  } finally {
    await receiver.close()
    await closePageWindow(program, shareUrl(file.path))
    rmSync(file.path, { force: true })
  }
})

test('a share stopped mid-transfer: the receiver keeps what arrived, waits, and finishes once the same file is shared again', async () => {
  const file = randomFile(scratch, 'cut short.bin', SHARE_SIZE)
  const share = await shareLive(file.path)
  const receiver = await ReceivingBrowser.launch(profile('stopped'), { trackerUrl: tracker.url })
  try {
    const page = await receiver.open(share.link, download.origin)
    await waitForMidTransfer(page)

    // "Stop sharing", as the sender would press it: the share ends and its window closes.
    await program.closeWindowBy(await program.attach((u) => u === shareUrl(file.path)),
      'document.getElementById("stopBtn").click(), "stopping"')
    const waiting = await waitUntil(async () => {
      const state = await pageState(page)
      if (state.error) throw new Error(`the download page failed: ${state.status}`)
      return state.status === NOT_SHARING_TEXT && state
    }, { timeoutMs: 300000, what: 'the download page to say the sender is away' })
    assert.ok(waiting.progress > 0 && waiting.progress < 1, `progress ${waiting.progress}`)
    const kept = Object.keys(await privateFiles(page))
    assert.equal(kept.length, 1, JSON.stringify(kept))
    assert.match(kept[0], /^pellvane-kept-[0-9a-f]{40}$/, 'what arrived is kept under the share\'s info-hash')

    // The same file shared again is the same share: the page goes on by itself.
    await shareLive(file.path)
    const files = await saveFiles(page)
    assert.equal(sha256(files['cut short.bin']), file.sha256)
  } finally {
    await receiver.close()
    await closePageWindow(program, shareUrl(file.path))
    rmSync(file.path, { force: true })
  }
})

test('a shared file written in place after "Live": the sender says it changed and the receiver gets none of it', async () => {
  const size = 2 * MiB
  const file = randomFile(scratch, 'disk image.img', size)
  const share = await shareLive(file.path)
  // As `dd conv=notrunc` writes: the same file, the same size, other bytes.
  const fd = openSync(file.path, 'r+')
  try {
    writeSync(fd, randomBytes(size), 0, size, 0)
  } finally {
    closeSync(fd)
  }
  const receiver = await ReceivingBrowser.launch(profile('in-place'), { trackerUrl: tracker.url })
  try {
    const page = await receiver.open(share.link, download.origin)
    const told = await waitUntil(async () => {
      const status = await senderStatus(share)
      return status.error !== null && status
    }, { timeoutMs: 600000, what: 'the sender to say the file changed' })
    assert.deepEqual(told, { status: CHANGED_TEXT, error: CHANGED_TEXT })
    const state = await pageState(page)
    assert.equal(state.ready, false, 'the receiver has nothing to save')
    assert.equal(state.progress, 0, 'no piece reached the receiver')
  } finally {
    await receiver.close()
    await closePageWindow(program, shareUrl(file.path))
    rmSync(file.path, { force: true })
  }
})
