// The public download page as a receiver: broken links, hostile names, and
// what it leaves behind once a download is complete.
/* global Navigator, indexedDB, localStorage, sessionStorage -- in page.evaluate callbacks, which run in the page */
import { after, afterEach, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { createHash, randomBytes } from 'node:crypto'
import { join } from 'node:path'
import { Harness, bytes, receiveAll, startSharing, waitLive } from './harness.mjs'
import { bencode } from './large-seeder.mjs'
import { DOWNLOAD_PAGE_BASE } from '../../src/shared/config.js'
import { PACKAGE_MAGIC, derivePackageKey } from '../../src/shared/package.js'
import { readZip } from './zip-reader.mjs'

let h
before(async () => { h = await Harness.start() })
afterEach(async () => { await h.closeContexts() })
after(async () => { await h?.stop() })

test('a link without a usable magnet URI says so', async () => {
  const context = await h.browser.newContext()
  h.contexts.push(context)
  for (const hash of ['', '#', '#%E0%A4%A', '#https%3A%2F%2Fexample.com']) {
    const page = await context.newPage()
    await page.goto(`${h.download.origin}/${hash}`)
    await page.locator('#status.error').waitFor()
    assert.equal(await page.textContent('#status'), 'This link is incomplete — ask the sender to send it again.', hash)
    assert.equal(await page.isVisible('#transfer'), false)
  }
})

test('a finished receiver stops serving the share and, once its files are saved, keeps nothing in browser storage', async () => {
  const root = await h.fixtures('gone', { 'g.bin': bytes(60000, 1) })
  const app = await h.appPage('/index.html')
  await app.page.waitForFunction(() => window.__listenerCount() === 4)
  app.shell.grant(join(root, 'g.bin'))
  await app.page.evaluate((p) => window.__emit('drag-drop', { paths: [p] }), join(root, 'g.bin'))
  await startSharing(app.page)
  const link = await waitLive(app.page)

  const first = await h.receiver(link)
  const got = await receiveAll(first.page)
  assert.ok(got['g.bin'].equals(bytes(60000, 1)))
  assert.match(await first.page.textContent('#status'), /^Download complete/)
  // The share is kept in a private folder until its files are saved; saved,
  // it goes with the page, and what a page could not clean up after itself
  // is swept by the next visit.
  const storage = (page) => page.evaluate(async () => {
    const names = []
    for await (const name of (await navigator.storage.getDirectory()).keys()) names.push(name)
    return { opfs: names, idb: (await indexedDB.databases()).map((d) => d.name), localStorage: localStorage.length, sessionStorage: sessionStorage.length }
  })
  assert.equal((await storage(first.page)).opfs.length, 1)
  await first.page.close()
  const later = await first.context.newPage()
  await later.goto(`${h.download.origin}/`)
  await later.locator('#status.error').waitFor()
  await later.waitForFunction(async () => (await (await navigator.storage.getDirectory()).keys().next()).done)
  assert.deepEqual(await storage(later), { opfs: [], idb: [], localStorage: 0, sessionStorage: 0 })

  // With the sender gone, only the finished receiver could still serve it.
  await app.page.click('#stopBtn')
  const second = await h.receiver(link)
  await second.page.waitForFunction(() => document.getElementById('status').textContent ===
    'The sender isn\'t sharing right now. This page will continue by itself when they are back.')
  assert.equal(await second.page.isVisible('#filesSection'), false)
  assert.equal(await second.page.evaluate(() => document.getElementById('progress').value), 0)
})

// Shares `files` ({ name on disk → bytes }) from the main page; `names` maps a
// name on disk to the name the sender puts into the share instead.
async function shareFolder (folder, files, { names = {}, password = '' } = {}) {
  const root = await h.fixtures(folder, Object.fromEntries(Object.entries(files).map(([n, b]) => [`${folder}/${n}`, b])))
  const app = await h.appPage('/index.html')
  await app.page.waitForFunction(() => window.__listenerCount() === 4)
  for (const [onDisk, sent] of Object.entries(names)) app.shell.names.set(join(root, folder, onDisk), sent)
  app.shell.grant(join(root, folder))
  await app.page.evaluate((p) => window.__emit('drag-drop', { paths: [p] }), join(root, folder))
  await startSharing(app.page, { password })
  return waitLive(app.page)
}

// Shown names, the names single saves get, and the entries of "Save all".
async function savedNames (page) {
  await page.locator('#saveAllBtn:enabled').waitFor({ timeout: 90000 })
  const shown = await page.locator('#fileList .name').allTextContents()
  const single = []
  for (let i = 0; i < shown.length; i++) {
    const [download] = await Promise.all([page.waitForEvent('download'), page.locator('#fileList button').nth(i).click()])
    single.push(download.suggestedFilename())
  }
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#saveAllBtn')])
  return { shown, single, zip: await readZip(await download.path()), zipName: download.suggestedFilename() }
}

test('hostile names are shown and saved neutralised, also inside the zip', async () => {
  // In a password package the sender's names arrive exactly as sent.
  const sent = {
    '1.txt': '../../../.bashrc',
    '2.txt': '/etc/cron.d/evil',
    '3.txt': 'C:\\Windows\\System32\\evil.dll',
    '4.txt': 'Docs/invoice\u202Efdp.exe',
    '5.txt': '\\\\server\\share\\x.txt',
    '6.txt': '..\u200E/..\u2066/up.txt',
    '7.txt': 'Docs/CON.txt',
    '8.txt': 'Docs/notes:v2?.txt. '
  }
  const files = Object.fromEntries(Object.keys(sent).map((n, i) => [n, bytes(1000 + i, 40 + i)]))
  const link = await shareFolder('Box', files, { names: sent, password: 'pw' })
  const r = await h.receiver(link)
  await r.page.locator('#unlock').waitFor({ timeout: 90000 })
  await r.page.fill('#passwordInput', 'pw')
  await r.page.click('#unlockBtn')
  const got = await savedNames(r.page)
  const safe = ['.bashrc', 'etc/cron.d/evil', 'Windows/System32/evil.dll', 'Docs/invoicefdp.exe', 'server/share/x.txt', 'up.txt',
    'Docs/_CON.txt', 'Docs/notes_v2_.txt']
  assert.deepEqual(got.shown, safe)
  // Chromium itself drops a leading dot from a download's name.
  assert.deepEqual(got.single, safe.map((n) => n.split('/').pop().replace(/^\./, '')))
  assert.deepEqual(Object.keys(got.zip), safe)
  Object.values(files).forEach((b, i) => assert.ok(got.zip[safe[i]].equals(b), safe[i]))

  // Without a password the names travel in the torrent; a Linux file name may
  // hold bidirectional controls, backslashes and a drive-like start.
  const onDisk = { '\u202Egpj.exe': bytes(300, 1), 'C:drive.txt': bytes(301, 2), 'back\\..\\slash.txt': bytes(302, 3), 'a\u2067b\u2069.txt': bytes(303, 4) }
  const plain = await h.receiver(await shareFolder('Mixed \u202Eevil', onDisk))
  await plain.page.locator('#saveAllBtn:enabled').waitFor({ timeout: 90000 })
  assert.equal(await plain.page.textContent('#shareName'), 'Mixed evil')
  const got2 = await savedNames(plain.page)
  const safe2 = ['Mixed evil/gpj.exe', 'Mixed evil/drive.txt', 'Mixed evil/ab.txt', 'Mixed evil/back/slash.txt']
  assert.deepEqual([...got2.shown].sort(), [...safe2].sort())
  assert.deepEqual(Object.keys(got2.zip).sort(), [...safe2].sort())
  assert.equal(got2.zipName, 'Mixed evil.zip')
  assert.ok(got2.zip['Mixed evil/drive.txt'].equals(onDisk['C:drive.txt']))
  assert.deepEqual(r.page.errors.concat(plain.page.errors), [])
})

// A torrent of `count` one-byte files, made in node: the page would take many
// minutes to hash them all.
function manyFilesTorrent (count, tracker) {
  const data = Buffer.from(Array.from({ length: count }, (_, i) => i & 0xff))
  const pieceLength = 16384
  const pieces = []
  for (let at = 0; at < data.length; at += pieceLength) pieces.push(createHash('sha1').update(data.subarray(at, at + pieceLength)).digest())
  const info = {
    files: Array.from({ length: count }, (_, i) => ({ length: 1, path: [`f${i}`] })),
    name: 'Huge',
    'piece length': pieceLength,
    pieces: Buffer.concat(pieces)
  }
  return bencode({ announce: tracker, info })
}

// A bare page that runs the same engine as the program, for shares the
// program itself would never make. `files` is { name → bytes } to seed, or a
// torrent file whose list it serves without any of the data.
async function engineSender ({ files, torrentFile }) {
  const { page } = await h.enginePage({ ...files, ...(torrentFile && { 'share.torrent': torrentFile }) })
  return page.evaluate(async ({ names, tracker }) => {
    const client = new window.WebTorrent()
    const fetchBytes = async (path) => new Uint8Array(await (await fetch(path)).arrayBuffer())
    return new Promise((resolve, reject) => {
      client.on('error', reject)
      if (!names) {
        fetchBytes('./share.torrent').then((torrentFile) => {
          const torrent = client.add(torrentFile)
          torrent.once('infoHash', () => resolve(torrent.magnetURI))
        }, reject)
        return
      }
      Promise.all(names.map(async (name) => new File([await fetchBytes(`./${encodeURIComponent(name)}`)], name))).then((list) => {
        client.seed(list, { announce: [tracker] }, (torrent) => resolve(torrent.magnetURI))
      }, reject)
    })
  }, { names: files ? Object.keys(files) : null, tracker: h.trackerInfo.url })
}

test('a torrent listing more files than a page can show is refused before anything is listed', async () => {
  const magnet = await engineSender({ torrentFile: manyFilesTorrent(100001, h.trackerInfo.url) })
  const r = await h.receiver(`${DOWNLOAD_PAGE_BASE}/#${encodeURIComponent(magnet)}`)
  // The engine reads the whole list before the page sees it; that takes a while.
  await r.page.waitForFunction(() => document.querySelector('#status.error') || !document.getElementById('filesSection').hidden,
    null, { timeout: 600000 })
  assert.equal(await r.page.textContent('#status'), 'This share holds more than 100,000 files — too many for this page to show.')
  assert.equal(await r.page.isVisible('#filesSection'), false)
  assert.equal(await r.page.isVisible('#transfer'), false)
  assert.equal(await r.page.locator('#fileList li').count(), 0)
  // Only the name the link itself carries is shown.
  assert.equal(await r.page.textContent('#shareName'), 'Huge')
})

// A password package whose manifest lists `count` empty files, sealed the way
// the program's writer seals one.
function packageListing (count, password) {
  return sealedManifest(JSON.stringify({
    files: Array.from({ length: count }, (_, i) => ({ name: `f${i}`, type: 'application/octet-stream', size: 0 }))
  }), password)
}

async function sealedManifest (text, password) {
  const manifest = Buffer.from(text)
  const payload = Buffer.alloc(4 + manifest.length)
  payload.writeUInt32LE(manifest.length, 0)
  manifest.copy(payload, 4)
  const salt = randomBytes(16)
  const iv = randomBytes(12)
  const key = await derivePackageKey(password, salt, 'encrypt')
  const sealed = Buffer.from(await crypto.subtle.encrypt({ name: 'AES-GCM', iv }, key, payload))
  return Buffer.concat([Buffer.from(PACKAGE_MAGIC), salt, iv, sealed])
}

test('a password package listing more files than a page can show, or a larger list than any real share, is refused when it is opened', async () => {
  const cases = [
    [await packageListing(100001, 'pw'), 'This share holds more than 100,000 files — too many for this page to show.'],
    // A few files, and millions of values beside them for the page to build.
    [await sealedManifest(`{"files":[{"name":"a","size":0}],"x":[${'0,'.repeat(2000000)}0]}`, 'pw'),
      'This share\'s file list is too large for this page (more than 64 MB) — nothing was kept.']
  ]
  for (const [pkg, refusal] of cases) {
    const magnet = await engineSender({ files: { 'share.vorkel': pkg } })
    const r = await h.receiver(`${DOWNLOAD_PAGE_BASE}/#${encodeURIComponent(magnet)}`)
    await r.page.locator('#unlock').waitFor({ timeout: 90000 })
    assert.equal(await r.page.textContent('#shareName'), 'Password-protected share')
    await r.page.fill('#passwordInput', 'pw')
    await r.page.click('#unlockBtn')
    await r.page.waitForFunction(() => document.querySelector('#status.error') || !document.getElementById('filesSection').hidden,
      null, { timeout: 120000 })
    assert.equal(await r.page.textContent('#status'), refusal)
    assert.equal(await r.page.isVisible('#unlock'), false)
    assert.equal(await r.page.isVisible('#filesSection'), false)
    assert.equal(await r.page.locator('#fileList li').count(), 0)
    // Nothing of the share is left in the browser's storage.
    assert.deepEqual(await r.page.evaluate(async () => {
      const names = []
      for await (const name of (await navigator.storage.getDirectory()).keys()) names.push(name)
      return names
    }), [])
  }
})

test('the link\'s name shows while the page waits for the sender', async () => {
  const cases = [['Holiday photos', 'Holiday photos'], ['share.vorkel', 'Password-protected share'], ['evil\u202Egpj.exe', 'evilgpj.exe']]
  for (const [i, [dn, shown]] of cases.entries()) {
    // A torrent of its own each, or the waiting receivers would meet.
    const magnet = `magnet:?xt=urn:btih:${String(i).repeat(40)}&dn=${encodeURIComponent(dn)}`
    const r = await h.receiver(`${DOWNLOAD_PAGE_BASE}/#${encodeURIComponent(magnet)}`)
    await r.page.waitForFunction(() => document.getElementById('status').textContent ===
      'The sender isn\'t sharing right now. This page will continue by itself when they are back.')
    assert.equal(await r.page.textContent('#shareName'), shown, dn)
  }
})

// A 1 TiB torrent of which no one has anything: only its list is served.
function hugeTorrent (tracker) {
  const pieceLength = 64 * 1024 * 1024
  const length = 1024 ** 4
  return bencode({ announce: tracker, info: { length, name: 'huge.bin', 'piece length': pieceLength, pieces: Buffer.alloc(20 * (length / pieceLength), 7) } })
}

test('a share larger than the browser grants is refused before anything is written', async () => {
  const magnet = await engineSender({ torrentFile: hugeTorrent(h.trackerInfo.url) })
  const r = await h.receiver(`${DOWNLOAD_PAGE_BASE}/#${encodeURIComponent(magnet)}`)
  await r.page.locator('#status.error').waitFor({ timeout: 120000 })
  assert.match(await r.page.textContent('#status'),
    /^This share needs 1\.0 TB of space, but this browser gives the page only [\d.]+ [KMGT]?B\. Free some disk space or open the link in another browser\.$/)
  assert.equal(await r.page.isVisible('#transfer'), false)
  assert.equal(await r.page.isVisible('#filesSection'), false)
  await r.page.waitForFunction(async () => (await (await navigator.storage.getDirectory()).keys().next()).done)
})

// Where the browser offers a save dialog the page writes into the picked
// file; here the "picked" files are private files the test reads back.
function fakeSaveDialog () {
  Object.defineProperty(Navigator.prototype, 'webdriver', { get: () => false })
  window.showSaveFilePicker = async ({ suggestedName }) => {
    const picked = await (await navigator.storage.getDirectory()).getDirectoryHandle('picked', { create: true })
    return picked.getFileHandle(suggestedName, { create: true })
  }
}

test('with a save dialog the files are written where the user picks, and the page then keeps nothing', async () => {
  const files = { 'a.bin': bytes(300000, 5), 'b.txt': bytes(5000, 6) }
  const magnet = await engineSender({ files })
  const r = await h.receiver(`${DOWNLOAD_PAGE_BASE}/#${encodeURIComponent(magnet)}`, { initScript: fakeSaveDialog })
  await r.page.locator('#saveAllBtn:enabled').waitFor({ timeout: 90000 })
  const picked = (name) => r.page.evaluate(async (n) => {
    const dir = await (await navigator.storage.getDirectory()).getDirectoryHandle('picked')
    const bytes = new Uint8Array(await (await (await dir.getFileHandle(n)).getFile()).arrayBuffer())
    return Array.from(bytes)
  }, name)
  const names = await r.page.locator('#fileList .name').allTextContents()
  await r.page.locator('#fileList button').nth(names.findIndex((n) => n.endsWith('a.bin'))).click()
  // The page tells nothing when one file is saved; the file is whole once the
  // writer has closed, which a busy browser may do a while after its size is
  // reached.
  await r.page.waitForFunction(async () => {
    const dir = await (await navigator.storage.getDirectory()).getDirectoryHandle('picked', { create: true })
    for await (const name of dir.keys()) if (name === 'a.bin') return (await (await dir.getFileHandle(name)).getFile()).size === 300000
    return false
  })
  while (!Buffer.from(await picked('a.bin')).equals(files['a.bin'])) await r.page.waitForTimeout(100)

  await r.page.click('#saveAllBtn')
  await r.page.waitForFunction(() => document.getElementById('status').textContent === 'All files are saved. Nothing of this share is left in this browser.')
  const zipName = (await r.page.evaluate(async () => {
    const out = []
    for await (const name of (await (await navigator.storage.getDirectory()).getDirectoryHandle('picked')).keys()) out.push(name)
    return out
  })).find((n) => n.endsWith('.zip'))
  const dir = await h.fixtures('picked', { [zipName]: Buffer.from(await picked(zipName)) })
  const zip = await readZip(join(dir, zipName))
  assert.deepEqual(Object.keys(zip).map((n) => n.split('/').pop()).sort(), ['a.bin', 'b.txt'])
  for (const [name, data] of Object.entries(zip)) assert.ok(data.equals(files[name.split('/').pop()]), name)
  const left = await r.page.evaluate(async () => {
    const out = []
    for await (const name of (await navigator.storage.getDirectory()).keys()) out.push(name)
    return out
  })
  assert.deepEqual(left, ['picked'])
  assert.equal(await r.page.locator('#fileList button:enabled').count(), 0)
  assert.deepEqual(r.page.errors, [])
})
