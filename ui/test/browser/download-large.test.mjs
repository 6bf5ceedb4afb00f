// The download page with shares far larger than memory should hold: a 2 GiB
// share and a 1 GiB password package go through the private file system and
// streamed saves; the receiving browser's memory is sampled all along.
import { after, afterEach, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { createHash } from 'node:crypto'
import { createReadStream } from 'node:fs'
import { rm } from 'node:fs/promises'
import { join } from 'node:path'
import { Harness, toLocalLink } from './harness.mjs'
import { flipByte, launchReceiver, randomFile, randomPackage, startLargeSeeder } from './large-seeder.mjs'
import { DOWNLOAD_PAGE_BASE } from '../../src/shared/config.js'

// Gigabytes of data and several minutes: run on purpose, with PELLVANE_LARGE_TESTS=1.
const large = { skip: process.env.PELLVANE_LARGE_TESTS === '1' ? false : 'set PELLVANE_LARGE_TESTS=1 to run' }
const GiB = 1024 ** 3
const MiB = 1024 ** 2
// PELLVANE_LARGE_SCALE=0.1 runs the same tests on a tenth of the data.
const SCALE = Number(process.env.PELLVANE_LARGE_SCALE || 1)
const PLAIN_SIZE = Math.round(2 * GiB * SCALE)
const PACKAGE_SIZE = Math.round(GiB * SCALE)
const MEMORY_GROWTH_LIMIT = 300 // MiB
let h
before(async () => { if (!large.skip) h = await Harness.start() })
const receivers = []
afterEach(async () => {
  for (const r of receivers.splice(0)) await r.close()
})
after(async () => { await h?.stop() })

async function sha256Of (path) {
  const sha = createHash('sha256')
  for await (const chunk of createReadStream(path)) sha.update(chunk)
  return sha.digest('hex')
}

// Main-thread tasks of 50 ms and more, as the browser reports them.
function longTasks () {
  window.__longTasks = []
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) window.__longTasks.push(entry.duration)
  }).observe({ type: 'longtask', buffered: true })
}

// A receiver whose browser memory is sampled from an idle page on.
async function sampledReceiver (magnet) {
  const receiver = await launchReceiver({ announce: h.trackerInfo.url })
  receivers.push(receiver)
  await receiver.context.addInitScript(longTasks)
  const { page } = receiver
  page.errors = []
  page.on('pageerror', (err) => page.errors.push(err))
  await page.goto(`${h.download.origin}/`)
  await page.locator('#status.error').waitFor()
  const idle = await receiver.memory()
  let peak = idle
  const sampling = { on: true }
  const sampler = (async () => {
    while (sampling.on) {
      peak = Math.max(peak, await receiver.memory())
      await new Promise((resolve) => setTimeout(resolve, 500))
    }
  })()
  await page.goto(toLocalLink(`${DOWNLOAD_PAGE_BASE}/#${encodeURIComponent(magnet)}`, h.download.origin))
  return {
    page,
    async memory () {
      sampling.on = false
      await sampler
      const long = await page.evaluate(() => window.__longTasks)
      return { idle: Math.round(idle), peak: Math.round(peak), growth: Math.round(peak - idle), longest: Math.round(Math.max(0, ...long)), over100: long.filter((ms) => ms > 100).length }
    }
  }
}

async function saveSingle (page) {
  const [download] = await Promise.all([page.waitForEvent('download', { timeout: 600000 }), page.click('#saveAllBtn')])
  const path = await download.path()
  const sha = await sha256Of(path)
  await download.delete()
  return sha
}

test('a 2 GiB share arrives intact through the private file system and a streamed save, in flat memory', large, async () => {
  const path = join(h.dir, 'big.bin')
  const sha = await randomFile(path, PLAIN_SIZE)
  const seeder = await startLargeSeeder({ path, name: 'big.bin', tracker: h.trackerInfo.url })
  try {
    const started = Date.now()
    const r = await sampledReceiver(seeder.magnet)
    await r.page.locator('#shareName', { hasText: /^big\.bin$/ }).waitFor()
    await r.page.locator('#saveAllBtn:enabled').waitFor({ timeout: 900000 })
    const downloadedIn = (Date.now() - started) / 1000
    assert.equal(await saveSingle(r.page), sha)
    const memory = await r.memory()
    console.log(`${PLAIN_SIZE / MiB} MiB share: downloaded in ${downloadedIn.toFixed(0)} s; receiving browser ${memory.idle} MiB idle, ${memory.peak} MiB at most (+${memory.growth} MiB); longest main-thread task ${memory.longest} ms, ${memory.over100} over 100 ms`)
    // At most 300 MiB over the idle page; held in memory, the share alone
    // would add 2048 MiB.
    assert.ok(memory.growth < MEMORY_GROWTH_LIMIT, `memory grew by ${memory.growth} MiB`)
    assert.deepEqual(r.page.errors, [])
  } finally {
    await seeder.stop()
    await rm(path, { force: true })
  }
})

test('a 1 GiB password package refuses a wrong password, then opens and saves intact', large, async () => {
  const path = join(h.dir, 'share.vorkel')
  const sha = await randomPackage(path, { name: 'Inside/big.bin', size: PACKAGE_SIZE, password: 'correct horse' })
  const seeder = await startLargeSeeder({ path, name: 'share.vorkel', tracker: h.trackerInfo.url })
  try {
    const r = await sampledReceiver(seeder.magnet)
    await r.page.locator('#shareName', { hasText: 'Password-protected share' }).waitFor()
    await r.page.locator('#unlock').waitFor({ timeout: 900000 })
    await r.page.fill('#passwordInput', 'wrong horse')
    await r.page.click('#unlockBtn')
    await r.page.locator('#unlockError:visible').waitFor({ timeout: 300000 })
    assert.equal(await r.page.textContent('#unlockError'), 'Wrong password — try again.')
    assert.equal(await r.page.isVisible('#filesSection'), false)

    await r.page.fill('#passwordInput', 'correct horse')
    const started = Date.now()
    await r.page.click('#unlockBtn')
    await r.page.locator('#saveAllBtn:enabled').waitFor({ timeout: 600000 })
    const seconds = (Date.now() - started) / 1000
    assert.deepEqual(await r.page.locator('#fileList .name').allTextContents(), ['Inside/big.bin'])
    assert.equal(await saveSingle(r.page), sha)
    const memory = await r.memory()
    console.log(`${PACKAGE_SIZE / MiB} MiB package: opened in ${seconds.toFixed(1)} s (${(PACKAGE_SIZE / 1e6 / seconds).toFixed(0)} MB/s with the key derivation); receiving browser ${memory.idle} MiB idle, ${memory.peak} MiB at most (+${memory.growth} MiB); longest main-thread task ${memory.longest} ms, ${memory.over100} over 100 ms`)
    assert.ok(memory.growth < MEMORY_GROWTH_LIMIT, `memory grew by ${memory.growth} MiB`)
    assert.deepEqual(r.page.errors, [])
  } finally {
    await seeder.stop()
    await rm(path, { force: true })
  }
})

test('a package with one flipped byte in the middle is refused and nothing of it is offered', large, async () => {
  const path = join(h.dir, 'flipped.vorkel')
  const size = 48 * MiB
  await randomPackage(path, { name: 'data.bin', size, password: 'pw' })
  await flipByte(path, 32 + size / 2)
  const seeder = await startLargeSeeder({ path, name: 'share.vorkel', tracker: h.trackerInfo.url })
  try {
    const r = await sampledReceiver(seeder.magnet)
    await r.page.locator('#unlock').waitFor({ timeout: 300000 })
    await r.page.fill('#passwordInput', 'pw')
    await r.page.click('#unlockBtn')
    await r.page.locator('#unlockError:visible').waitFor({ timeout: 300000 })
    assert.equal(await r.page.textContent('#unlockError'), 'Wrong password — try again.')
    assert.equal(await r.page.isVisible('#filesSection'), false)
    assert.equal(await r.page.locator('#fileList li').count(), 0)
    // What was decrypted before the tag failed is gone.
    const sizes = await r.page.evaluate(async () => {
      const out = {}
      for await (const [name, folder] of (await navigator.storage.getDirectory()).entries()) {
        for await (const [file, handle] of folder.entries()) out[`${name.slice(0, 9)}/${file}`] = (await handle.getFile()).size
      }
      return out
    })
    assert.equal(sizes['pellvane-/payload'], 0)
    await r.memory()
  } finally {
    await seeder.stop()
    await rm(path, { force: true })
  }
})

test('a share whose sender stops mid-download says the sender is away and keeps what has arrived', large, async () => {
  const path = join(h.dir, 'cut.bin')
  await randomFile(path, Math.max(64 * MiB, Math.round(512 * MiB * SCALE)))
  const seeder = await startLargeSeeder({ path, name: 'cut.bin', tracker: h.trackerInfo.url })
  try {
    const r = await sampledReceiver(seeder.magnet)
    await r.page.waitForFunction(() => document.getElementById('progress').value > 0.02, null, { timeout: 300000 })
    await seeder.stop()
    // The sender may share the same files again: the page waits with what it has.
    await r.page.waitForFunction(() => document.getElementById('status').textContent ===
      'The sender isn\'t sharing right now. This page will continue by itself when they are back.', null, { timeout: 120000 })
    assert.equal(await r.page.isVisible('#status.error'), false)
    assert.equal(await r.page.textContent('#kept span'), 'Kept in this browser until you save or discard it')
    const progress = await r.page.evaluate(() => document.getElementById('progress').value)
    assert.ok(progress > 0.02, `progress ${progress}`)
    const kept = await r.page.evaluate(async () => {
      const out = {}
      for await (const [name, folder] of (await navigator.storage.getDirectory()).entries()) {
        out[name.replace(/[0-9a-f]{40}$/, '')] = (await (await folder.getFileHandle('share')).getFile()).size
      }
      return out
    })
    assert.deepEqual(Object.keys(kept), ['pellvane-kept-'])
    assert.ok(kept['pellvane-kept-'] > 0)
    await r.memory()
  } finally {
    await seeder.stop()
    await rm(path, { force: true })
  }
})
