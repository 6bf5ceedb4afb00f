// How a share runs and ends: expiry, download limit, stop, failures, copy,
// and the pages around it (options, drag and drop, dialogs, share page).
/* global getComputedStyle -- in page.evaluate callbacks, which run in the page */
import { after, afterEach, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { rename } from 'node:fs/promises'
import { basename, join } from 'node:path'
import { Harness, bytes, receiveAll, startSharing, statusLog, waitLive } from './harness.mjs'
import { DOWNLOAD_PAGE_BASE } from '../../src/shared/config.js'
import { texts } from '../../src/shared/contract.js'
import { CHANGED_TEXT } from '../../src/shared/shell-piece-store.js'

let h
before(async () => { h = await Harness.start() })
afterEach(async () => { await h.closeContexts() })
after(async () => { await h?.stop() })

// The shell grants a share page's path when it opens the window.
async function sharePage (path, opts = {}) {
  const setupShell = (shell) => { shell.grant(path); opts.setupShell?.(shell) }
  return h.appPage(`/share.html?path=${encodeURIComponent(path)}`, { ...opts, setupShell })
}

async function mainPage () {
  const app = await h.appPage('/index.html')
  await app.page.waitForFunction(() => window.__listenerCount() === 4)
  return app
}

// Drops paths on the main page and waits for their options step.
async function drop (app, paths) {
  app.shell.grant(...paths)
  await app.page.evaluate((paths) => window.__emit('drag-drop', { paths }), paths)
  const label = paths.length === 1 ? basename(paths[0]) : `${paths.length} files`
  await app.page.waitForFunction((label) => !document.getElementById('optionsView').hidden &&
    document.getElementById('optFileName').textContent === label, label)
}

// Stops the page's clock a moment from now. The clock runs on while the
// moment travels to the page and back; on a busy machine it may already have
// passed, and then another one is taken.
async function pauseSoon (page) {
  for (;;) {
    try {
      return await page.clock.pauseAt(await page.evaluate(() => Date.now() + 50))
    } catch (err) {
      if (!/Cannot fast-forward to the past/.test(err.message)) throw err
    }
  }
}

// The shell calls a page made, less the network settings it reads when it
// opens (a read that starts nothing).
const commandsOf = (shell) => shell.calls.map(([c]) => c).filter((c) => c !== 'network_settings')
const visible = (page) => page.evaluate(() => ['dropzone', 'optionsView', 'shareView'].filter((id) => document.getElementById(id)?.hidden === false))

describe('running a share', () => {
  test('a 15-minute expiry counts down from going live, then expires and stops once', async () => {
    const root = await h.fixtures('expiry', { 'clip.mov': bytes(20000, 1) })
    const stopsBefore = h.tracker.stops
    const { page } = await sharePage(join(root, 'clip.mov'), { clock: true })
    await startSharing(page, { expiry: '15m' })
    await waitLive(page)
    await pauseSoon(page)
    assert.equal(await page.evaluate(() => window.__expiryLog[0]), 'Expires in 15:00')
    assert.equal(await page.evaluate(() => window.__closeCount), 0)
    await page.clock.runFor(15 * 60 * 1000)
    // Every second from 15:00 down to 00:01, then "Expired", never "00:00".
    const seconds = Array.from({ length: 900 }, (_, i) => 900 - i)
    const expected = seconds.map((s) => `Expires in ${String(Math.floor(s / 60)).padStart(2, '0')}:${String(s % 60).padStart(2, '0')}`)
    assert.deepEqual(await page.evaluate(() => window.__expiryLog.slice()), [...expected, 'Expired'])
    assert.equal(await page.evaluate(() => window.__closeCount), 1)
    await page.click('#stopBtn')
    await page.clock.runFor(5000)
    assert.equal(await page.evaluate(() => window.__closeCount), 1, 'stop after expiry does nothing more')
    assert.equal(await page.textContent('#status'), 'Live — ready to share', 'stop writes nothing to the view')
    await waitFor(() => h.tracker.stops > stopsBefore, 'the torrent stops announcing')
  })

  test('a limit of 2 is used up by two real receivers; the share then stops', async () => {
    const root = await h.fixtures('limit', { 'album.zip': bytes(150000, 2) })
    const app = await mainPage()
    await drop(app, [join(root, 'album.zip')])
    await startSharing(app.page, { max: '2', expiry: '1h' })
    const link = await waitLive(app.page)
    assert.equal(await app.page.textContent('#downloadsEl'), '0/2 downloads used')
    assert.equal(await app.page.textContent('#expiryEl'), 'Expires in 1:00:00')

    const first = await receiveAll((await h.receiver(link)).page)
    assert.ok(first['album.zip'].equals(bytes(150000, 2)))
    await app.page.waitForFunction(() => document.getElementById('downloadsEl').textContent === '1/2 downloads used')
    assert.deepEqual(await visible(app.page), ['shareView'])

    const second = await receiveAll((await h.receiver(link)).page)
    assert.ok(second['album.zip'].equals(bytes(150000, 2)))
    await app.page.waitForFunction(() => document.getElementById('downloadsEl').textContent === '2/2 downloads used')
    await app.page.waitForFunction(() => !document.getElementById('dropzone').hidden)
    assert.deepEqual(await visible(app.page), ['dropzone'])
  })

  test('stop clicked twice ends the share once', async () => {
    const root = await h.fixtures('stop', { 's.txt': bytes(100, 3) })
    const { page } = await sharePage(join(root, 's.txt'))
    await startSharing(page)
    await waitLive(page)
    await page.click('#stopBtn')
    await page.click('#stopBtn')
    await page.waitForTimeout(300)
    assert.equal(await page.evaluate(() => window.__closeCount), 1)
  })

  test('a read failure on the third of five files shows only the error and starts no engine', async () => {
    const names = ['1.txt', '2.txt', '3.txt', '4.txt', '5.txt']
    const root = await h.fixtures('fail', Object.fromEntries(names.map((n, i) => [n, bytes(10, i)])))
    const paths = names.map((n) => join(root, n))
    const app = await mainPage()
    let sockets = 0
    app.page.on('websocket', () => { sockets++ })
    app.shell.readFailures.set(paths[2], 'Access is denied. (os error 5)')
    await drop(app, paths)
    await startSharing(app.page)
    await app.page.locator('#status .error').waitFor()
    assert.equal(await app.page.innerHTML('#status'), '<span class="error">Access is denied. (os error 5)</span>')
    assert.deepEqual(await statusLog(app.page), ['Reading files…', 'Reading files… 1/5', 'Reading files… 2/5', 'Reading files… 3/5', 'Access is denied. (os error 5)'])
    assert.deepEqual(app.shell.reads, paths.slice(0, 3))
    await app.page.waitForTimeout(500)
    assert.equal(sockets, 0, 'no tracker connection, so no engine')
    assert.equal(await app.page.inputValue('#link'), '')
    assert.deepEqual(await visible(app.page), ['shareView'])

    // The failed share's stop button leads back; a new drop starts over.
    await app.page.click('#stopBtn')
    assert.deepEqual(await visible(app.page), ['dropzone'])
    await drop(app, [paths[0]])
    assert.deepEqual(await visible(app.page), ['optionsView'])
  })

  test('a share whose torrent cannot be created shows the engine error and never gets a link', async () => {
    const root = await h.fixtures('junk', { '.DS_Store': bytes(100, 4) })
    const { page } = await sharePage(join(root, '.DS_Store'))
    await startSharing(page)
    await page.locator('#status .error').waitFor()
    assert.equal(await page.inputValue('#link'), '')
    assert.equal(await page.evaluate(() => window.__closeCount), 0)
  })

  test('while the shell reads, a bar beside the status line shows the bytes read; it is gone once live', async () => {
    const sizes = [30000, 50000, 20000]
    const root = await h.fixtures('bar', Object.fromEntries(sizes.map((size, i) => [`Bar/${i}.bin`, bytes(size, i)])))
    const app = await mainPage()
    await drop(app, [join(root, 'Bar')])
    // Each file's read waits until the test lets it go.
    const gates = sizes.map(() => { let open; const gate = new Promise((resolve) => { open = resolve }); return { gate, open } })
    app.shell.readGate = (path) => gates[Number(path.slice(-5, -4))].gate
    await startSharing(app.page)
    const bar = () => app.page.evaluate(() => {
      const el = document.getElementById('progress')
      return { hidden: el.hidden, value: el.value, max: el.max, beside: el.previousElementSibling?.id }
    })
    const readingFile = async (i, value) => {
      await app.page.waitForFunction((text) => document.getElementById('status').textContent === text, `Reading files… ${i}/3`)
      await app.page.waitForFunction((value) => document.getElementById('progress').value === value && document.getElementById('progress').max === 100000, value)
      assert.deepEqual(await bar(), { hidden: false, value, max: 100000, beside: 'status' })
    }
    await readingFile(1, 0)
    gates[0].open()
    await readingFile(2, 30000)
    gates[1].open()
    await readingFile(3, 80000)
    gates[2].open()
    await waitLive(app.page)
    assert.equal((await bar()).hidden, true)
  })

  test('a file replaced after the share went live: the receiver gets none of it, the status line says so, stop releases the share', async () => {
    const root = await h.fixtures('replaced', { 'clip.mov': bytes(200000, 11), 'other.mov': bytes(200000, 12) })
    const path = join(root, 'clip.mov')
    const { page, shell } = await sharePage(path)
    await startSharing(page)
    const link = await waitLive(page)
    await rename(join(root, 'other.mov'), path)
    const r = await h.receiver(link)
    await page.locator('#status .error').waitFor({ timeout: 90000 })
    assert.equal(await page.textContent('#status'), CHANGED_TEXT)
    assert.ok(shell.pieceAnswers.length > 0)
    assert.deepEqual(shell.pieceAnswers.filter(([, , status]) => status !== 0), [], 'no piece is served once the file changed')
    assert.equal(await r.page.locator('#saveAllBtn:enabled').count(), 0)

    const [token] = shell.pieceAnswers[0]
    await page.click('#stopBtn')
    await waitFor(() => shell.calls.some(([c, a]) => c === 'share_release' && a.token === token), 'stop releases the token')
    assert.equal(await page.evaluate(() => window.__closeCount), 1)
  })

  test('a share replaced by a new drop, and a page that goes away, release their tokens', async () => {
    const root = await h.fixtures('release', { 'x.txt': bytes(100, 13), 'y.txt': bytes(100, 14) })
    const app = await mainPage()
    const released = () => app.shell.calls.filter(([c]) => c === 'share_release').map(([, a]) => a.token)
    const built = []
    const original = app.shell.build.bind(app.shell)
    app.shell.build = async (...args) => { const out = await original(...args); built.push(out.token); return out }
    await drop(app, [join(root, 'x.txt')])
    await startSharing(app.page)
    await waitLive(app.page)
    await drop(app, [join(root, 'y.txt')])
    await waitFor(() => released().length === 1, 'the replaced share is released')
    await startSharing(app.page)
    await waitLive(app.page)
    await app.page.goto('about:blank')
    await waitFor(() => released().length === 2, 'the page going away releases its share')
    assert.deepEqual(released(), built)
  })

  test('copy puts the link on the clipboard and confirms for 1200 ms', async () => {
    const root = await h.fixtures('copy', { 'c.txt': bytes(100, 5) })
    const app = await mainPage()
    await drop(app, [join(root, 'c.txt')])
    await startSharing(app.page)
    const link = await waitLive(app.page)
    const clickedAt = Date.now()
    await app.page.click('#copyBtn')
    await app.page.waitForFunction(() => document.getElementById('copyBtn').textContent === 'Copied!')
    assert.equal(await app.page.evaluate(() => navigator.clipboard.readText()), link)
    await app.page.waitForFunction(() => document.getElementById('copyBtn').textContent === 'Copy')
    const shownFor = Date.now() - clickedAt
    assert.ok(shownFor >= 1150, `label came back after ${shownFor} ms`)
  })
})

describe('pages around the share', () => {
  test('a second share starts with empty password and limit fields and the last expiry; the view is reset', async () => {
    const root = await h.fixtures('again', { 'one.txt': bytes(100, 6), 'two.txt': bytes(100, 7) })
    const app = await mainPage()
    await drop(app, [join(root, 'one.txt')])
    await startSharing(app.page, { password: 'pw', max: '3', expiry: '6h' })
    await waitLive(app.page)
    await app.page.click('#stopBtn')
    assert.deepEqual(await visible(app.page), ['dropzone'])

    await drop(app, [join(root, 'two.txt')])
    assert.deepEqual(await visible(app.page), ['optionsView'])
    assert.equal(await app.page.textContent('#optFileName'), 'two.txt')
    assert.deepEqual(await app.page.evaluate(() => ['password', 'expiry', 'maxDownloads'].map((id) => document.getElementById(id).value)), ['', '6h', ''])
    app.shell.readDelayMs = 1000
    await app.page.click('#startBtn')
    await app.page.waitForFunction(() => !document.getElementById('shareView').hidden)
    assert.deepEqual(await app.page.evaluate(() => ({
      title: document.getElementById('fileName').textContent,
      link: document.getElementById('link').value,
      qr: document.getElementById('qr').hasAttribute('src'),
      expiry: document.getElementById('expiryEl').textContent,
      downloads: document.getElementById('downloadsEl').textContent
    })), { title: 'Preparing share…', link: '', qr: false, expiry: '', downloads: '' }, 'nothing of the old share while the new one is read')
    await waitLive(app.page)
    assert.equal(await app.page.textContent('#fileName'), 'two.txt')
    assert.equal(await app.page.textContent('#expiryEl'), 'Expires in 6:00:00')
    assert.equal(await app.page.textContent('#downloadsEl'), '')
  })

  test('a new drop ends the live share before the next options step', async () => {
    const root = await h.fixtures('replace', { 'old.txt': bytes(100, 8), 'new.txt': bytes(100, 9) })
    const app = await mainPage()
    await drop(app, [join(root, 'old.txt')])
    await startSharing(app.page)
    await waitLive(app.page)
    const stopsBefore = h.tracker.stops
    await drop(app, [join(root, 'new.txt')])
    assert.deepEqual(await visible(app.page), ['optionsView'])
    await waitFor(() => h.tracker.stops > stopsBefore, 'the old share stops announcing')
    await startSharing(app.page)
    await waitLive(app.page)
    assert.equal(await app.page.textContent('#fileName'), 'new.txt')
    await app.page.click('#stopBtn')
    assert.deepEqual(await visible(app.page), ['dropzone'])
  })

  test('a share that cannot be made is told before its options; stop leads back, or closes the share window', async () => {
    const root = await h.fixtures('refused', { 'huge.img': bytes(10, 1) })
    const path = join(root, 'huge.img')
    const app = await mainPage()
    app.shell.listFailure = texts.shareTooLarge
    app.shell.grant(path)
    await app.page.evaluate((paths) => window.__emit('drag-drop', { paths }), [path])
    await app.page.locator('#status .error').waitFor()
    assert.deepEqual(await visible(app.page), ['shareView'])
    assert.equal(await app.page.textContent('#fileName'), 'huge.img')
    assert.equal(await app.page.textContent('#status'), texts.shareTooLarge)
    assert.deepEqual(commandsOf(app.shell), ['update_check', 'expand_paths'])
    await app.page.click('#stopBtn')
    assert.deepEqual(await visible(app.page), ['dropzone'])
    app.shell.listFailure = null
    await drop(app, [path])
    await startSharing(app.page)
    await waitLive(app.page)

    const { page, shell } = await sharePage(path, { setupShell: (s) => { s.listFailure = texts.shareTooLarge } })
    await page.locator('#status .error').waitFor()
    assert.deepEqual(await visible(page), ['shareView'])
    assert.equal(await page.textContent('#fileName'), 'huge.img')
    assert.equal(await page.textContent('#status'), texts.shareTooLarge)
    assert.deepEqual(commandsOf(shell), ['expand_paths'])
    await page.click('#stopBtn')
    assert.equal(await page.evaluate(() => window.__closeCount), 1)
  })

  test('drag and drop through the shell\'s events', async () => {
    const root = await h.fixtures('dnd', { 'a.txt': bytes(1, 1), 'b.txt': bytes(1, 2), 'c.txt': bytes(1, 3), 'Pics/p.png': bytes(1, 4) })
    const app = await mainPage()
    const highlighted = () => app.page.evaluate(() => document.getElementById('dropzone').classList.contains('drag-over'))
    const emit = (event, payload) => app.page.evaluate(([e, p]) => window.__emit(e, p), [event, payload])

    await emit('drag-enter', { paths: ['x'], position: { x: 1, y: 1 } })
    assert.equal(await highlighted(), true)
    await emit('drag-over', { position: { x: 2, y: 2 } })
    assert.equal(await highlighted(), true)
    await emit('drag-leave', {})
    assert.equal(await highlighted(), false)

    await emit('drag-enter', { paths: [] })
    await emit('drag-drop', { paths: [], position: { x: 0, y: 0 } })
    assert.equal(await highlighted(), false)
    assert.deepEqual(await visible(app.page), ['dropzone'], 'an empty drop only removes the highlight')

    await drop(app, ['a.txt', 'b.txt', 'c.txt'].map((n) => join(root, n)))
    assert.equal(await app.page.textContent('#optFileName'), '3 files')
    await drop(app, [join(root, 'Pics')])
    assert.equal(await app.page.textContent('#optFileName'), 'Pics')
    await startSharing(app.page)
    await waitLive(app.page)
    assert.equal(await app.page.textContent('#fileName'), 'p.png')
  })

  test('dialogs: cancelled or empty changes nothing; "choose a folder" opens only the folder dialog', async () => {
    const root = await h.fixtures('dialogs', { 'Docs/d.txt': bytes(1, 1), 'e.txt': bytes(1, 2) })
    const app = await mainPage()
    const commands = () => commandsOf(app.shell).filter((c) => c !== 'update_check')

    await app.page.click('#dropzone')
    app.shell.pickFilesResult = []
    await app.page.click('#dropzone')
    await app.page.click('#pickFolderBtn')
    await app.page.waitForTimeout(200)
    assert.deepEqual(commands(), ['pick_files', 'pick_files', 'pick_folder'])
    assert.deepEqual(await visible(app.page), ['dropzone'])
    assert.equal(new URL(app.page.url()).hash, '', 'the folder link does not navigate')

    app.shell.pickFilesResult = [join(root, 'e.txt')]
    await app.page.click('#dropzone')
    await app.page.locator('#optionsView').waitFor()
    assert.equal(await app.page.textContent('#optFileName'), 'e.txt')

    const other = await mainPage()
    other.shell.pickFolderResult = join(root, 'Docs')
    await other.page.click('#pickFolderBtn')
    await other.page.locator('#optionsView').waitFor()
    assert.equal(await other.page.textContent('#optFileName'), 'Docs')
    assert.deepEqual(commandsOf(other.shell), ['update_check', 'pick_folder', 'expand_paths'])
  })

  test('while an update is required, no click or drop starts anything', async () => {
    const root = await h.fixtures('gated', { 'g.txt': bytes(1, 1) })
    const app = await h.appPage('/index.html', { pendingUpdate: { rid: 1, currentVersion: '0.1.2', version: '0.1.3' } })
    await app.page.locator('#updateGate').waitFor()
    assert.equal(await app.page.textContent('#updateGateMessage'), 'Version 0.1.3 is available. You need to update before you can keep using Pellvane.')
    app.shell.pickFilesResult = [join(root, 'g.txt')]
    app.shell.grant(join(root, 'g.txt'))
    await app.page.evaluate((p) => window.__emit('drag-drop', { paths: [p] }), join(root, 'g.txt'))
    await app.page.locator('#dropzone').dispatchEvent('click')
    await app.page.locator('#pickFolderBtn').dispatchEvent('click')
    await app.page.waitForTimeout(300)
    assert.equal(await app.page.evaluate(() => window.__listenerCount()), 0)
    assert.deepEqual(commandsOf(app.shell), ['update_check'])
    assert.deepEqual(await visible(app.page), ['dropzone'])
  })

  test('the share page: no path, an empty path, and a path with "+" in it', async () => {
    for (const query of ['', '?path=', '?other=1']) {
      const { page } = await h.appPage(`/share.html${query}`)
      await page.locator('#shareView').waitFor()
      assert.deepEqual(await visible(page), ['shareView'], query)
      assert.equal(await page.innerHTML('#status'), '<span class="error">No file path provided.</span>', query)
      assert.equal(await page.textContent('#fileName'), 'Preparing share…')
      assert.equal(await page.evaluate(() => document.title), 'Pellvane Share')
      await page.click('#stopBtn')
      await page.click('#copyBtn')
      assert.equal(await page.evaluate(() => window.__closeCount), 0)
    }

    const root = await h.fixtures('plus', { 'C++ notes & more.txt': bytes(64, 1) })
    const path = join(root, 'C++ notes & more.txt')
    const { page, shell } = await sharePage(path)
    await page.locator('#optionsView').waitFor()
    assert.equal(await page.textContent('#optFileName'), 'C++ notes & more.txt')
    assert.deepEqual(await page.evaluate(() => ['password', 'expiry', 'maxDownloads'].map((id) => document.getElementById(id).value)), ['', 'never', ''])
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#expiry option')].map((o) => [o.value, o.textContent])),
      [['never', 'Never'], ['15m', '15 minutes'], ['1h', '1 hour'], ['6h', '6 hours'], ['24h', '24 hours']])
    await startSharing(page)
    await waitLive(page)
    assert.deepEqual(shell.calls[0], ['expand_paths', { paths: [path] }])
    assert.deepEqual(page.errors, [])
  })

  test('buttons and fields use the page\'s own font on every page', async () => {
    const controls = {
      '/index.html': ['startBtn', 'copyBtn', 'stopBtn', 'link', 'password', 'expiry', 'maxDownloads', 'updateGateBtn'],
      '/share.html?path=%2Ftmp%2Fx': ['startBtn', 'copyBtn', 'stopBtn', 'link', 'password', 'expiry', 'maxDownloads']
    }
    const fonts = (page, ids) => page.evaluate((ids) => {
      const family = (el) => getComputedStyle(el).fontFamily
      return Object.fromEntries(ids.map((id) => [id, family(document.getElementById(id))]).concat([['body', family(document.body)]]))
    }, ids)
    const check = async (page, ids) => {
      const got = await fonts(page, ids)
      assert.match(got.body, /sans-serif$/)
      assert.deepEqual(got, Object.fromEntries(Object.keys(got).map((id) => [id, got.body])))
    }
    for (const [path, ids] of Object.entries(controls)) {
      const { page } = await h.appPage(path)
      await page.locator('#optionsView, #shareView').first().waitFor({ state: 'attached' })
      await check(page, ids)
    }
    const download = await h.receiver(`${DOWNLOAD_PAGE_BASE}/#`)
    await download.page.locator('#status.error').waitFor()
    await check(download.page, ['passwordInput', 'unlockBtn', 'saveAllBtn'])
  })
})

async function waitFor (predicate, what, timeout = 10000) {
  const until = Date.now() + timeout
  while (!predicate()) {
    if (Date.now() > until) assert.fail(`timed out: ${what}`)
    await new Promise((resolve) => setTimeout(resolve, 50))
  }
}
