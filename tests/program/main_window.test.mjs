// The real program under Xvfb: its main window shows the main page, has the
// configured size and title, cannot be resized, and the program ends with
// status 0 when that last window closes.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { mkdtempSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { Program, waitUntil } from './support/program.mjs'
import { startXvfb } from './support/xvfb.mjs'
import { colourCount, sizeHints, windowGeometry, windowsNamed } from './support/x11.mjs'

let x
let program
const scratch = mkdtempSync(join(tmpdir(), 'pellvane-main-window-'))

before(async () => {
  x = await startXvfb()
  program = await Program.start({ display: x.display })
})

after(async () => {
  await program?.stop()
  await x?.stop()
})

test('the main window shows the main page, served by the shell', async () => {
  const page = await program.attach('pellvane://app/')
  try {
    const pages = await program.pages()
    assert.deepEqual(pages.map((p) => p.url), ['pellvane://app/index.html'])
    const state = await page.evaluate(`({
      title: document.title,
      dropzoneShown: getComputedStyle(document.getElementById('dropzone')).display !== 'none',
      dropzoneText: document.getElementById('dropzone').innerText,
      background: getComputedStyle(document.body).backgroundColor,
      bridge: typeof window.pellvane?.invoke,
      secure: window.isSecureContext,
      crypto: typeof crypto.subtle?.digest,
      webrtc: typeof RTCPeerConnection
    })`)
    assert.equal(state.title, 'Pellvane')
    assert.ok(state.dropzoneShown)
    assert.match(state.dropzoneText, /Drag files or folders here to share/)
    assert.equal(state.background, 'rgb(15, 17, 21)') // the page's own style applied under its nonce
    assert.equal(state.bridge, 'function')
    // A secure context: WebCrypto and WebRTC are there for the share engine.
    assert.equal(state.secure, true)
    assert.equal(state.crypto, 'function')
    assert.equal(state.webrtc, 'function')

    const shot = await page.send('Page.captureScreenshot', { format: 'png' })
    const file = join(scratch, 'main-window.png')
    writeFileSync(file, Buffer.from(shot.data, 'base64'))
    assert.ok(await colourCount(file) > 16, 'the capture of the main page is not blank')
  } finally {
    page.close()
  }
})

test('the main window: "Pellvane", 420 x 560 inside, not resizable', async () => {
  const [id, ...others] = await waitUntil(async () => {
    const ids = await windowsNamed(x.display, 'Pellvane')
    return ids.length ? ids : null
  }, { what: 'the main window on the X display' })
  assert.equal(others.length, 0, 'one window titled Pellvane')
  const geometry = await windowGeometry(x.display, id)
  assert.equal(geometry.width, 420)
  assert.equal(geometry.height, 560)
  const hints = await sizeHints(x.display, id)
  assert.deepEqual(hints.min, { width: 420, height: 560 })
  assert.deepEqual(hints.max, { width: 420, height: 560 })
})

test('closing the last window ends the program with status 0', async () => {
  const page = await program.attach('pellvane://app/')
  // The program may end before DevTools answers the call that closed it.
  const ended = await program.endBy(page, 'window.pellvane.closeWindow(), "closing"')
  assert.deepEqual(ended, { code: 0, signal: null })
  assert.doesNotMatch(program.stderr, /error while running Pellvane/)
})
