// The tray icon of the real program in a real tray host (trayer), driven with
// xdotool: the menu opens at the pointer when a button is released over the
// icon, its dialogs share a file or a folder (or, cancelled, change nothing),
// and "Quit Pellvane" ends everything with status 0. Without a tray host the
// program runs on without the icon.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { needsHooks, Program, waitUntil } from './support/program.mjs'
import { startXvfb } from './support/xvfb.mjs'
import { captureRoot, x11 } from './support/x11.mjs'
import {
  answerDialog, attachShare, cancelDialog, closePageWindow, chooseFromTray, launchAgain, openMenu, programWindows, sharePageState, shareUrl,
  shareUrls, startSharing, startTrayer, trayIcon, windowLabels, xdo
} from './share_window_support.mjs'

const scratch = mkdtempSync(join(tmpdir(), 'pellvane-tray-'))
const file = join(scratch, 'caf\u00e9 & co.txt')
const folder = join(scratch, 'Holiday 2024')
writeFileSync(file, 'file')
mkdirSync(folder)
writeFileSync(join(folder, 'a.jpg'), 'a')
writeFileSync(join(folder, 'b.jpg'), 'b')

const SHARE = 0
const SHARE_FOLDER = 1
const QUIT = 2

after(() => rmSync(scratch, { recursive: true, force: true }))

describe('the tray menu', { skip: needsHooks }, () => {
  let x, trayer, program

  before(async () => {
    x = await startXvfb()
    trayer = await startTrayer(x.display)
    program = await Program.start({ display: x.display })
    await program.waitForPage('pellvane://app/index.html')
  })

  after(async () => {
    await program?.stop()
    await trayer?.stop()
    await x?.stop()
  })

  async function snapshot () {
    return { labels: await windowLabels(program), shares: await shareUrls(program) }
  }

  test('the icon sits in the tray and shows the program\'s blue picture', async () => {
    const icon = await trayIcon(x.display)
    const shot = await captureRoot(x.display, join(scratch, 'tray.png'))
    // The picture's mean colour lies near its blue (#3b82f6) square.
    const mean = await x11(x.display, 'convert', [shot, '-crop', `${icon.width}x${icon.height}+${icon.x}+${icon.y}`,
      '+repage', '-resize', '1x1!', '-format', '%[fx:round(255*r)] %[fx:round(255*g)] %[fx:round(255*b)]', 'info:'])
    const [r, g, b] = mean.trim().split(' ').map(Number)
    assert.ok(b > 180 && b > r + 60 && b > g + 20, `mean colour ${mean}`)
    assert.match(program.stderr, /^(?![\s\S]*no system tray)/)
  })

  test('the menu opens at the pointer when the button is released, for either button, and a click does nothing else', async () => {
    const before = await snapshot()
    const icon = await trayIcon(x.display)
    const px = icon.x + Math.floor(icon.width / 2)
    const py = icon.y + Math.floor(icon.height / 2)
    for (const button of [1, 3]) {
      await xdo(x.display, 'mousemove', px, py)
      await xdo(x.display, 'mousedown', button)
      // The hook's round trip lets the program handle the press first.
      await windowLabels(program)
      assert.equal(await openMenu(x.display), undefined, `button ${button}: no menu while the button is down`)
      await xdo(x.display, 'mouseup', button)
      const menu = await waitUntil(() => openMenu(x.display), { what: 'the menu' })
      // At the pointer: the pointer lies on the menu or on its edge (the menu is kept on screen).
      assert.ok(px >= menu.x - 1 && px <= menu.x + menu.width + 1 && py >= menu.y - 1 && py <= menu.y + menu.height + 1,
        `menu ${JSON.stringify(menu)} away from the pointer ${px},${py}`)
      await xdo(x.display, 'key', 'Escape')
      await waitUntil(async () => !(await openMenu(x.display)), { what: 'the menu to close' })
    }
    assert.deepEqual(await snapshot(), before)
  })

  test('cancelling either dialog leaves windows and grants as they were', async () => {
    const before = await snapshot()
    await chooseFromTray(x.display, SHARE)
    await cancelDialog(x.display)
    await chooseFromTray(x.display, SHARE_FOLDER)
    await cancelDialog(x.display)
    assert.deepEqual(await snapshot(), before)
    // Nothing was granted: the main page cannot expand the file.
    const main = await program.attach('pellvane://app/index.html')
    try {
      const refused = await main.evaluate(`window.pellvane.invoke('expand_paths', { paths: [${JSON.stringify(file)}] }).then(() => 'granted', (e) => e)`)
      assert.notEqual(refused, 'granted')
    } finally {
      main.close()
    }
  })

  test('"Share a file…" opens a share window for the chosen file; choosing it again brings that window forward', async () => {
    await chooseFromTray(x.display, SHARE)
    await answerDialog(x.display, file)
    const page = await attachShare(program, shareUrl(file))
    try {
      assert.equal((await sharePageState(page)).heading, 'caf\u00e9 & co.txt')
      await page.evaluate('window.__sameDocument = true')
      const link = await startSharing(page)

      await chooseFromTray(x.display, SHARE)
      await answerDialog(x.display, file)
      // A later launch handled after the tray's choice marks the point where it is done.
      await launchAgain(program, x.display, ['--share', folder])
      await program.waitForPage((u) => u === shareUrl(folder))
      assert.equal((await shareUrls(program)).filter((u) => u === shareUrl(file)).length, 1)
      assert.equal(await page.evaluate('window.__sameDocument'), true)
      assert.equal(await page.evaluate('document.getElementById("link").value'), link)
    } finally {
      page.close()
    }
  })

  test('"Share a folder…" opens a share window for the chosen folder', async () => {
    // The folder already has a window from the previous test: close it first.
    await closePageWindow(program, shareUrl(folder))

    await chooseFromTray(x.display, SHARE_FOLDER)
    await answerDialog(x.display, folder)
    const page = await attachShare(program, shareUrl(folder))
    try {
      assert.equal((await sharePageState(page)).heading, 'Holiday 2024')
      await startSharing(page)
      assert.equal(await page.evaluate('document.getElementById("fileName").textContent'), 'Holiday 2024 • 2 files')
    } finally {
      page.close()
    }
  })

  test('"Quit Pellvane" ends the program at once with status 0 while shares run', async () => {
    assert.ok((await windowLabels(program)).length >= 3)
    await chooseFromTray(x.display, QUIT)
    assert.deepEqual(await program.waitForExit(), { code: 0, signal: null })
    assert.doesNotMatch(program.stderr, /error while running Pellvane/)
    assert.deepEqual(await programWindows(x.display), [])
  })
})

describe('a desktop without a tray area', { skip: needsHooks }, () => {
  test('the program runs on without the icon and says so on standard error', async () => {
    const x = await startXvfb()
    const program = await Program.start({ display: x.display, args: ['--share', file] })
    try {
      await program.waitForPage(shareUrl(file))
      await program.waitForPage('pellvane://app/index.html')
      assert.match(program.stderr, /no system tray; running without the tray icon/)
      assert.equal(program.exitStatus, null)
      assert.equal((await programWindows(x.display)).filter((w) => w.depth > 0).length, 0)
    } finally {
      await program.stop()
      await x.stop()
    }
  })
})
