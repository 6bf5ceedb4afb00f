// The download page never starts over: what has arrived is kept under the
// share's info-hash, a reload resumes it (a kept piece that fails its hash is
// fetched again), a sender who goes away finds the page waiting, and
// "Discard" empties the store. The seeder logs every block it sends, so what
// is fetched again is counted, not guessed.
/* global Event, EventTarget, Navigator -- in page.evaluate callbacks and init scripts, which run in the page */
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { createHash } from 'node:crypto'
import { readFile } from 'node:fs/promises'
import { join } from 'node:path'
import { bytes, receiveAll } from './harness.mjs'
import { PIECE, downloadTests } from './download-support.mjs'
import { randomPackage } from './large-seeder.mjs'

const NOT_SHARING = 'The sender isn\'t sharing right now. This page will continue by itself when they are back.'
const KEPT = 'Kept in this browser until you save or discard it'
const MiB = 1024 * 1024
// Of the share, at most this much may be fetched twice.
const REFETCH_LIMIT = 0.05

const t = downloadTests()

// Waits, in node, for `check()` to hold (a state of the seeder).
async function until (check, timeout = 120000) {
  const end = Date.now() + timeout
  while (!await check()) {
    if (Date.now() > end) throw new Error('timed out waiting for ' + check)
    await new Promise((resolve) => setTimeout(resolve, 50))
  }
}

// Lets the seeder read up to `limit` bytes, then waits until the page has
// verified all it sent (a block read for a request the page took back is not
// sent). Returns the bytes sent.
async function stopAt (seeder, page, limit) {
  seeder.hold(limit)
  await until(() => seeder.served.read + PIECE > limit)
  for (;;) {
    const { bytes } = await seeder.sent()
    await page.waitForFunction((share) => document.getElementById('progress').value * share.length >= share.sent - 1,
      { sent: bytes, length: seeder.data.length }, { timeout: 120000 })
    if ((await seeder.sent()).bytes === bytes) return bytes
  }
}

const status = (page) => page.textContent('#status')

async function resumedPercent (page) {
  await page.waitForFunction(() => /^Resuming — \d+ % already here$/.test(document.getElementById('status').textContent), null, { timeout: 120000 })
  return Number(/(\d+) %/.exec(await status(page))[1])
}

// The private folders of the page's origin, and the pieces a kept one marks.
function privateFolders (page) {
  return page.evaluate(async () => {
    const out = {}
    for await (const [name, folder] of (await navigator.storage.getDirectory()).entries()) {
      if (!name.startsWith('pellvane-')) continue
      let have = 0
      try {
        for (const mark of new Uint8Array(await (await (await folder.getFileHandle('have')).getFile()).arrayBuffer())) have += mark
      } catch {}
      out[name] = have
    }
    return out
  })
}

function shareFiles () {
  return [
    { path: 'one.bin', bytes: bytes(1.5 * MiB + 123, 1) },
    { path: 'sub/two.bin', bytes: bytes(2.5 * MiB - 123, 2) }
  ]
}

function assertReceived (got, files, name) {
  assert.deepEqual(Object.keys(got).sort(), files.map((f) => `${name}/${f.path}`).sort())
  for (const f of files) assert.ok(got[`${name}/${f.path}`].equals(f.bytes), f.path)
}

test('a reload half way resumes from what is kept, a damaged kept piece is fetched again, and a save leaves nothing', async () => {
  const files = shareFiles()
  const seeder = await t.seed('Resume', files)
  const length = seeder.data.length
  const r = await t.h.receiver(seeder.link)
  await r.page.locator('#kept', { hasText: KEPT }).waitFor({ state: 'visible', timeout: 120000 })
  const sent = await stopAt(seeder, r.page, length / 2)

  // The gate stays shut: the page tells what it found before anything more comes.
  await r.page.reload()
  assert.equal(await resumedPercent(r.page), Math.floor((100 * sent) / length))
  assert.deepEqual(Object.values(await privateFolders(r.page)), [sent / PIECE])

  // With the page gone, one byte of the first kept piece is flipped.
  await r.page.close()
  const blank = await r.context.newPage()
  await blank.goto(`${t.h.download.origin}/`)
  await blank.locator('#status.error').waitFor()
  const damaged = await blank.evaluate(async () => {
    const root = await navigator.storage.getDirectory()
    let folder = null
    for await (const [name, handle] of root.entries()) if (name.startsWith('pellvane-kept-')) folder = handle
    const have = new Uint8Array(await (await (await folder.getFileHandle('have')).getFile()).arrayBuffer())
    const index = have.indexOf(1)
    const file = await folder.getFileHandle('share')
    const at = index * 16384 + 100
    const byte = new Uint8Array(await (await file.getFile()).slice(at, at + 1).arrayBuffer())
    const writable = await file.createWritable({ keepExistingData: true })
    await writable.write({ type: 'write', position: at, data: new Uint8Array([byte[0] ^ 0xff]) })
    await writable.close()
    return index
  })
  await blank.close()

  const again = await t.openPage(r.context, seeder.link)
  assert.equal(await resumedPercent(again), Math.floor((100 * (sent - PIECE)) / length))
  // Blocks for a page that has gone would count as sent until the seeder
  // sees its connection close.
  await until(async () => await seeder.peers() === 1)
  const before = (await seeder.sent()).blocks.length
  seeder.release()
  const got = await receiveAll(again, { timeout: 120000 })
  assertReceived(got, files, 'Resume')
  // Only the damaged piece went twice; nothing unverified was counted.
  const sentAll = await seeder.sent()
  const after = sentAll.blocks.slice(before).map(([at]) => at / PIECE)
  assert.ok(after.includes(damaged), `piece ${damaged} was fetched again`)
  const fetchedAgain = sentAll.bytes - length
  assert.ok(fetchedAgain <= REFETCH_LIMIT * length, `${fetchedAgain} bytes fetched again`)
  assert.equal(fetchedAgain, PIECE)

  // Every file saved: once the page goes, nothing of the share stays.
  await again.close()
  const later = await r.context.newPage()
  await later.goto(`${t.h.download.origin}/`)
  await later.locator('#status.error').waitFor()
  await later.waitForFunction(async () => {
    for await (const name of (await navigator.storage.getDirectory()).keys()) if (name.startsWith('pellvane-')) return false
    return true
  })
  assert.deepEqual(again.errors, [])
})

test('a sender who goes away mid-download finds the page waiting with what it has, and it finishes by itself when the same share is back', async () => {
  const files = shareFiles()
  const seeder = await t.seed('Away', files)
  const length = seeder.data.length
  const r = await t.h.receiver(seeder.link)
  const sent = await stopAt(seeder, r.page, length / 2)
  const { infoHash } = seeder
  await seeder.stop()
  await r.page.waitForFunction((text) => document.getElementById('status').textContent === text, NOT_SHARING, { timeout: 120000 })
  assert.equal(await r.page.isVisible('#status.error'), false)
  assert.equal(await r.page.isVisible('#transfer'), true)
  assert.equal(await r.page.textContent('#kept span'), KEPT)
  assert.equal(await r.page.evaluate(() => document.getElementById('progress').value), sent / length)
  assert.deepEqual(Object.values(await privateFolders(r.page)), [sent / PIECE])

  // The program sharing the same files again gives the same info-hash.
  seeder.release()
  await seeder.start()
  assert.equal(seeder.infoHash, infoHash)
  assertReceived(await receiveAll(r.page, { timeout: 180000 }), files, 'Away')
  const fetchedAgain = (await seeder.sent()).bytes - length
  assert.ok(fetchedAgain <= REFETCH_LIMIT * length, `${fetchedAgain} bytes fetched again`)
  assert.deepEqual(r.page.errors, [])
})

// A wake lock that records what the page holds.
function recordWakeLock () {
  window.__wakeLocks = 0
  Object.defineProperty(Navigator.prototype, 'wakeLock', {
    get: () => ({
      async request (type) {
        if (type !== 'screen') throw new TypeError(type)
        window.__wakeLocks++
        const sentinel = new EventTarget()
        let released = false
        sentinel.release = async () => {
          if (released) return
          released = true
          window.__wakeLocks--
          sentinel.dispatchEvent(new Event('release'))
        }
        return sentinel
      }
    })
  })
}

test('while a download runs the screen stays on and closing asks first; "Discard" empties the store and the next visit starts over', async () => {
  const files = shareFiles()
  const seeder = await t.seed('Gone', files)
  const r = await t.h.receiver(seeder.link, { initScript: recordWakeLock })
  await stopAt(seeder, r.page, seeder.data.length / 4)
  const asksBeforeClosing = () => r.page.evaluate(() => {
    const event = new Event('beforeunload', { cancelable: true })
    window.dispatchEvent(event)
    return event.defaultPrevented
  })
  assert.equal(await r.page.evaluate(() => window.__wakeLocks), 1)
  assert.equal(await asksBeforeClosing(), true)
  assert.equal(Object.keys(await privateFolders(r.page)).length, 1)

  await r.page.click('#discardBtn')
  await r.page.waitForFunction(() => document.getElementById('status').textContent === 'Discarded. Nothing of this share is left in this browser.')
  assert.deepEqual(await privateFolders(r.page), {})
  assert.equal(await r.page.evaluate(() => window.__wakeLocks), 0)
  assert.equal(await asksBeforeClosing(), false)
  assert.equal(await r.page.isVisible('#transfer'), false)
  assert.equal(await r.page.isVisible('#status.error'), false)

  // Nothing is left to resume from: the share starts again from nothing.
  const again = await t.openPage(r.context, seeder.link)
  await again.waitForFunction(() => document.getElementById('status').textContent === 'Downloading…', null, { timeout: 120000 })
  assert.equal(await again.evaluate(() => document.getElementById('progress').value), 0)
  assert.deepEqual(Object.values(await privateFolders(again)), [0])
  assert.deepEqual(r.page.errors.concat(again.errors), [])
})

test('a password share reloaded half way resumes, and reloaded once complete asks for the password again without fetching anything', async () => {
  const path = join(t.h.dir, 'share.vorkel')
  const sha = await randomPackage(path, { name: 'Inside/secret.bin', size: 3 * MiB, password: 'pw' })
  const seeder = await t.seed(null, [{ path: 'share.vorkel', bytes: await readFile(path) }])
  const length = seeder.data.length
  const r = await t.h.receiver(seeder.link)
  const sent = await stopAt(seeder, r.page, length / 2)
  await r.page.reload()
  assert.equal(await r.page.textContent('#shareName'), 'Password-protected share')
  assert.equal(await resumedPercent(r.page), Math.floor((100 * sent) / length))
  seeder.release()
  await r.page.locator('#unlock').waitFor({ timeout: 120000 })

  await r.page.reload()
  const got = await receiveAll(r.page, { password: 'pw', timeout: 120000 })
  assert.deepEqual(Object.keys(got), ['Inside/secret.bin'])
  assert.equal(createHash('sha256').update(got['Inside/secret.bin']).digest('hex'), sha)
  assert.equal((await seeder.sent()).bytes, length)
  assert.deepEqual(r.page.errors, [])
})
