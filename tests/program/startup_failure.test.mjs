// A start-up that fails for real: without the web engine's helper process the
// program explains it in a dialog titled "Error", and once that is closed it
// reports "error while running Pellvane: …" and ends with status 101.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { Program, waitUntil } from './support/program.mjs'
import { windowsNamed, x11 } from './support/x11.mjs'
import { startXvfb } from './support/xvfb.mjs'

let x

before(async () => { x = await startXvfb() })
after(async () => { await x?.stop() })

test('a missing engine helper: the "Error" dialog, then status 101', async () => {
  // Qt's own variable names where its helper is; here, nowhere.
  const program = await Program.start({
    display: x.display,
    env: { QTWEBENGINEPROCESS_PATH: '/nonexistent/QtWebEngineProcess' }
  })
  try {
    const [dialog] = await waitUntil(async () => {
      const ids = await windowsNamed(x.display, 'Error')
      return ids.length ? ids : null
    }, { what: 'the "Error" dialog' })
    assert.equal(program.exitStatus, null, 'the program waits for the dialog')
    assert.equal((await windowsNamed(x.display, 'Pellvane')).length, 0, 'no main window')
    await x11(x.display, 'xdotool', ['windowfocus', '--sync', dialog])
    await x11(x.display, 'xdotool', ['key', '--clearmodifiers', 'Return'])
    const ended = await program.waitForExit()
    assert.deepEqual(ended, { code: 101, signal: null })
    assert.match(program.stderr, /^error while running Pellvane: the web engine's helper process QtWebEngineProcess was not found \(looked at \/nonexistent\/QtWebEngineProcess\)$/m)
  } finally {
    await program.stop()
  }
})
