// Every kind of share, seeded by the main page under the shell's content
// policy and downloaded intact by a real receiver on the download page.
/* global MouseEvent -- in page.evaluate callbacks, which run in the page */
import { after, afterEach, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { join } from 'node:path'
import { announceList } from 'create-torrent'
import { Harness, bytes, magnetOf, receiveAll, startSharing, statusLog, waitLive } from './harness.mjs'
import { readZip } from './zip-reader.mjs'

let h
before(async () => { h = await Harness.start() })
afterEach(async () => { await h.closeContexts() })
after(async () => { await h?.stop() })

// Drops paths on the main page the way the shell does: grant, then event.
async function dropAndShare (paths, options) {
  const { page, shell } = await h.appPage('/index.html')
  shell.grant(...paths)
  await page.waitForFunction(() => window.__listenerCount() === 4)
  await page.evaluate((paths) => window.__emit('drag-drop', { paths }), paths)
  await startSharing(page, options)
  const link = await waitLive(page)
  return { page, shell, link }
}

const dnOf = (link) => new URLSearchParams(magnetOf(link).slice('magnet:?'.length)).get('dn')

describe('shares', () => {
  test('one file: plain texts, named after the file, QR code of the link, received intact', async () => {
    const root = await h.fixtures('single', { 'report final.pdf': bytes(100000, 1) })
    const { page, link } = await dropAndShare([join(root, 'report final.pdf')])
    assert.deepEqual(await statusLog(page), ['Reading files…', 'Seeding file over WebTorrent…', 'Live — ready to share'])
    assert.equal(await page.textContent('#fileName'), 'report final.pdf')
    assert.equal(dnOf(link), 'report final.pdf')
    assert.match(magnetOf(link), /^magnet:\?xt=urn:btih:[0-9a-f]{40}&dn=report\+final\.pdf&tr=/)
    const trackers = new URLSearchParams(magnetOf(link).slice('magnet:?'.length)).getAll('tr')
    assert.deepEqual(new Set(trackers), new Set([...announceList.flat(), h.trackerInfo.url]), 'the engine\'s default trackers and the local one, as seed gave')
    assert.equal(await page.inputValue('#link'), link)
    const qr = await page.evaluate(() => {
      const img = document.getElementById('qr')
      return { src: img.src.slice(0, 22), width: img.naturalWidth, height: img.naturalHeight }
    })
    assert.deepEqual(qr, { src: 'data:image/png;base64,', width: 320, height: 320 })
    assert.equal(await page.textContent('#expiryEl'), '')
    assert.equal(await page.textContent('#downloadsEl'), '')
    assert.equal(await page.evaluate(() => !document.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true }))), true, 'context menu cancelled')

    const r = await h.receiver(link)
    const got = await receiveAll(r.page)
    assert.deepEqual(Object.keys(got), ['report final.pdf'])
    assert.ok(got['report final.pdf'].equals(bytes(100000, 1)))
    assert.equal(await r.page.textContent('#shareName'), 'report final.pdf')
    assert.deepEqual([page.errors, r.page.errors], [[], []])
  })

  test('a folder holding one file is shared as that file', async () => {
    const root = await h.fixtures('lonely', { 'Lonely/only.txt': bytes(5000, 2) })
    const { page, link } = await dropAndShare([join(root, 'Lonely')])
    assert.equal(await page.textContent('#fileName'), 'only.txt')
    assert.equal(dnOf(link), 'only.txt')
    const got = await receiveAll((await h.receiver(link)).page)
    assert.deepEqual(Object.keys(got), ['only.txt'])
    assert.ok(got['only.txt'].equals(bytes(5000, 2)))
  })

  test('a folder of 24 files: counted reading, folder title, torrent named after the folder, junk left out', async () => {
    const files = { 'Holiday/.DS_Store': bytes(300, 99) }
    for (let i = 1; i <= 20; i++) files[`Holiday/img${String(i).padStart(2, '0')}.jpg`] = bytes(1000 + i * 700, i)
    files['Holiday/sub/b.txt'] = bytes(10, 50)
    files['Holiday/sub/a.txt'] = bytes(0, 51)
    files['Holiday/Älg.txt'] = bytes(33, 52)
    const root = await h.fixtures('folder24', files)
    const { page, link } = await dropAndShare([join(root, 'Holiday')])

    const log = await statusLog(page)
    const counted = Array.from({ length: 24 }, (_, i) => `Reading files… ${i + 1}/24`)
    assert.deepEqual(log, ['Reading files…', ...counted, 'Seeding 24 files over WebTorrent…', 'Live — ready to share'])
    assert.equal(await page.textContent('#fileName'), 'Holiday • 24 files')
    assert.equal(dnOf(link), 'Holiday')

    const r = await h.receiver(link)
    await r.page.locator('#saveAllBtn:enabled').waitFor({ timeout: 90000 })
    assert.equal(await r.page.textContent('#shareName'), 'Holiday')
    const [download] = await Promise.all([r.page.waitForEvent('download'), r.page.click('#saveAllBtn')])
    assert.equal(download.suggestedFilename(), 'Holiday.zip')
    const zip = await readZip(await download.path())
    const expected = Object.entries(files).filter(([name]) => !name.endsWith('.DS_Store'))
    assert.deepEqual(Object.keys(zip).sort(), expected.map(([name]) => name).sort())
    for (const [name, content] of expected) assert.ok(zip[name].equals(content), name)
  })

  test('two loose files, and a file with a folder: "Shared files"', async () => {
    const root = await h.fixtures('loose', { 'a.txt': bytes(2000, 3), 'b.txt': bytes(3000, 4), 'Folder/c.txt': bytes(40, 5) })
    const { page, link } = await dropAndShare([join(root, 'a.txt'), join(root, 'b.txt')])
    assert.equal(await page.textContent('#optFileName'), '2 files')
    assert.equal(await page.textContent('#fileName'), '2 files')
    assert.equal(dnOf(link), 'Shared files')
    assert.deepEqual((await statusLog(page)).slice(-2), ['Seeding 2 files over WebTorrent…', 'Live — ready to share'])
    const got = await receiveAll((await h.receiver(link)).page)
    assert.deepEqual(Object.keys(got), ['Shared files/a.txt', 'Shared files/b.txt'])
    assert.ok(got['Shared files/a.txt'].equals(bytes(2000, 3)))
    assert.ok(got['Shared files/b.txt'].equals(bytes(3000, 4)))

    const mixed = await dropAndShare([join(root, 'a.txt'), join(root, 'Folder')])
    assert.equal(await mixed.page.textContent('#fileName'), '2 files')
    assert.equal(dnOf(mixed.link), 'Shared files')
    const got2 = await receiveAll((await h.receiver(mixed.link)).page)
    assert.deepEqual(Object.keys(got2), ['Shared files/a.txt', 'Shared files/Folder/c.txt'])
  })

  test('a password share of 3 files: one encrypted package, opened by the receiver after a wrong try', async () => {
    const files = { 'Trip/notes.txt': bytes(1234, 6), 'Trip/photo é.jpg': bytes(70000, 7), 'Trip/empty.dat': bytes(0, 8) }
    const root = await h.fixtures('secret', files)
    const { page, link } = await dropAndShare([join(root, 'Trip')], { password: '  correct horse  ' })
    assert.deepEqual(await statusLog(page), [
      'Reading files…', 'Reading files… 1/3', 'Reading files… 2/3', 'Reading files… 3/3',
      'Encrypting…', 'Seeding 3 files over WebTorrent…', 'Live — ready to share (password protected)'
    ])
    assert.equal(await page.textContent('#fileName'), 'Trip • 3 files')
    assert.equal(dnOf(link), 'share.vorkel')

    const r = await h.receiver(link)
    await r.page.locator('#unlock').waitFor({ timeout: 90000 })
    assert.equal(await r.page.textContent('#shareName'), 'Password-protected share')
    await r.page.fill('#passwordInput', 'correct horse battery')
    await r.page.click('#unlockBtn')
    await r.page.locator('#unlockError').waitFor()
    assert.equal(await r.page.textContent('#unlockError'), 'Wrong password — try again.')
    assert.equal(await r.page.isVisible('#filesSection'), false)
    const got = await receiveAll(r.page, { password: 'correct horse' })
    assert.deepEqual(Object.keys(got), ['Trip/empty.dat', 'Trip/notes.txt', 'Trip/photo é.jpg'])
    for (const [name, content] of Object.entries(files)) assert.ok(got[name].equals(content), name)
    assert.deepEqual([page.errors, r.page.errors], [[], []])
  })
})
