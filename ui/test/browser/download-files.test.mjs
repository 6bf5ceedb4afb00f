// The receiver picks the files to fetch, saves a share into a folder as
// folders, and the page stays usable on a phone's screen. The seeder logs
// every block it sends, so what is fetched is counted.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { bytes, receiveAll } from './harness.mjs'
import { PIECE, downloadTests, fakeFolderDialog } from './download-support.mjs'

const t = downloadTests()

test('choosing one file of ten fetches only its pieces (with the two it shares), and only it is offered', async () => {
  // Sizes that end nowhere near a piece's end, so each file shares its first
  // and last piece with its neighbours.
  const files = Array.from({ length: 10 }, (_, i) => ({ path: `f${i}.bin`, bytes: bytes(200001 + 37011 * i, 10 + i) }))
  const seeder = await t.seed('Pick', files)
  seeder.hold(0)
  const r = await t.h.receiver(seeder.link)
  const boxes = r.page.locator('#fileList input[type=checkbox]')
  await boxes.nth(9).waitFor({ timeout: 120000 })
  assert.deepEqual(await r.page.locator('#fileList .name').allTextContents(), files.map((f) => `Pick/${f.path}`))
  assert.equal(await r.page.locator('#fileList input[type=checkbox]:checked').count(), 10)
  const chosen = 6
  for (let i = 0; i < 10; i++) if (i !== chosen) await boxes.nth(i).uncheck()
  // The last file chosen cannot be left out: nothing chosen is no download.
  await boxes.nth(chosen).click()
  assert.equal(await boxes.nth(chosen).isChecked(), true)

  seeder.release()
  const got = await receiveAll(r.page, { timeout: 120000 })
  assert.deepEqual(Object.keys(got), [`Pick/f${chosen}.bin`])
  assert.ok(got[`Pick/f${chosen}.bin`].equals(files[chosen].bytes))

  const offset = files.slice(0, chosen).reduce((sum, f) => sum + f.bytes.length, 0)
  const first = Math.floor(offset / PIECE)
  const last = Math.floor((offset + files[chosen].bytes.length - 1) / PIECE)
  const pieces = (await seeder.sent()).blocks.map(([at]) => at / PIECE)
  const outside = pieces.filter((p) => p < first || p > last)
  assert.deepEqual(outside, [], `pieces outside ${first}–${last}`)
  assert.equal(pieces.length, last - first + 1, 'each piece once')
  assert.deepEqual(r.page.errors, [])
})

test('"Save to a folder…" writes every file at its path, under safe names, and the page then keeps nothing', async () => {
  const files = [
    { path: 'a.bin', bytes: bytes(300000, 1) },
    { path: 'sub/b.txt', bytes: bytes(5000, 2) },
    { path: 'sub/deeper/c.bin', bytes: bytes(70000, 3) },
    { path: 'CON.txt', bytes: bytes(1000, 4) },
    { path: 'empty', bytes: Buffer.alloc(0) }
  ]
  const seeder = await t.seed('Box', files)
  const r = await t.h.receiver(seeder.link, { initScript: fakeFolderDialog })
  const button = r.page.locator('#saveFolderBtn:enabled')
  await button.waitFor({ timeout: 120000 })
  assert.equal(await button.textContent(), 'Save to a folder…')
  await button.click()
  await r.page.waitForFunction(() => document.getElementById('status').textContent === 'All files are saved. Nothing of this share is left in this browser.')
  const written = await r.page.evaluate(async () => {
    const out = {}
    const walk = async (folder, prefix) => {
      for await (const [name, handle] of folder.entries()) {
        if (handle.kind === 'directory') await walk(handle, `${prefix}${name}/`)
        else out[prefix + name] = Array.from(new Uint8Array(await (await handle.getFile()).arrayBuffer()))
      }
    }
    await walk(await (await navigator.storage.getDirectory()).getDirectoryHandle('picked'), '')
    return out
  })
  const expected = { 'Box/a.bin': 0, 'Box/sub/b.txt': 1, 'Box/sub/deeper/c.bin': 2, 'Box/_CON.txt': 3, 'Box/empty': 4 }
  assert.deepEqual(Object.keys(written).sort(), Object.keys(expected).sort())
  for (const [path, i] of Object.entries(expected)) assert.ok(Buffer.from(written[path]).equals(files[i].bytes), path)
  const left = await r.page.evaluate(async () => {
    const out = []
    for await (const name of (await navigator.storage.getDirectory()).keys()) out.push(name)
    return out
  })
  assert.deepEqual(left, ['picked'])
  assert.deepEqual(r.page.errors, [])
})

// Every control of the page lies inside a phone's screen, and nothing makes
// the page scroll sideways.
async function assertFits (page, selectors, width) {
  assert.ok(await page.evaluate(() => document.documentElement.scrollWidth) <= width, 'no sideways scrolling')
  for (const selector of selectors) {
    const box = await page.locator(selector).first().boundingBox()
    assert.ok(box && box.width > 0 && box.x >= 0 && box.x + box.width <= width, `${selector} inside the screen: ${JSON.stringify(box)}`)
  }
}

test('on a phone-sized screen (390 × 844) the page fits: progress, "Discard", the check boxes and the saves', async () => {
  const files = [
    { path: 'A folder with a rather long name for a phone/first-holiday-photo-from-the-long-weekend.jpg', bytes: bytes(400000, 1) },
    { path: 'A folder with a rather long name for a phone/notes.txt', bytes: bytes(3000, 2) }
  ]
  const seeder = await t.seed('Phone share', files)
  seeder.hold(200000)
  const context = await t.context({ viewport: { width: 390, height: 844 }, deviceScaleFactor: 3, isMobile: true, hasTouch: true })
  const page = await t.openPage(context, seeder.link)
  await page.locator('#discardBtn').waitFor({ timeout: 120000 })
  await page.locator('#fileList input[type=checkbox]').nth(1).waitFor()
  await assertFits(page, ['#shareName', '#progress', '#kept span', '#discardBtn', '#fileList input[type=checkbox]', '#fileList .name', '#fileList button'], 390)
  // A tap on a check box takes.
  await page.locator('#fileList input[type=checkbox]').nth(1).tap()
  assert.equal(await page.locator('#fileList input[type=checkbox]').nth(1).isChecked(), false)

  seeder.release()
  const got = await receiveAll(page, { timeout: 120000 })
  assert.deepEqual(Object.keys(got), [`Phone share/${files[0].path}`])
  await assertFits(page, ['#fileList .name', '#fileList button', '#saveAllBtn'], 390)
  assert.deepEqual(page.errors, [])
})
