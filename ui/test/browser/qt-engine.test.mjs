// The pages in the desktop shell's own engine, Qt WebEngine (6.4: Chromium
// 102; 6.8: Chromium 122), when its development files are installed: the
// polyfills add only what that engine lacks, the main page takes a password
// share live under the shell's content policy, and the download page starts
// on its link. Transfers in that engine need the shell's STUN set-up
// and are covered with the shell itself.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync, spawn } from 'node:child_process'
import { createHash } from 'node:crypto'
import { existsSync } from 'node:fs'
import { readFile, writeFile } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { Harness, bytes, toLocalLink } from './harness.mjs'
import { pageInitScript } from './fake-shell.mjs'

const here = dirname(fileURLToPath(import.meta.url))
const QT_MODULES = ['Qt6WebEngineCore', 'Qt6Widgets', 'Qt6Gui', 'Qt6Core']
const hasQt = (() => {
  try {
    execFileSync('pkg-config', ['--exists', ...QT_MODULES])
    return true
  } catch {
    return false
  }
})()

let h
let probe
before(async () => {
  if (!hasQt) return
  const source = join(here, '../qt/probe.cpp')
  const digest = createHash('sha256').update(await readFile(source)).digest('hex').slice(0, 12)
  probe = join(tmpdir(), `pellvane-qt-probe-${digest}`)
  if (!existsSync(probe)) {
    const flags = execFileSync('pkg-config', ['--cflags', '--libs', ...QT_MODULES], { encoding: 'utf8' }).trim().split(/\s+/)
    execFileSync('g++', ['-std=c++17', '-fPIC', '-O0', source, '-o', probe, ...flags])
  }
  h = await Harness.start()
})
after(async () => { await h?.stop() })

async function runInQt (url, script) {
  const file = join(h.dir, `init-${Date.now()}.js`)
  await writeFile(file, script)
  return new Promise((resolve) => {
    let out = ''
    const child = spawn(probe, [url, file], {
      env: { ...process.env, QT_QPA_PLATFORM: 'offscreen', QTWEBENGINE_DISABLE_SANDBOX: '1', QTWEBENGINE_CHROMIUM_FLAGS: '--disable-gpu' }
    })
    child.stdout.on('data', (d) => { out += d })
    child.stderr.on('data', () => {})
    child.on('exit', (code) => resolve({ code, console: out.split('\n').filter((l) => l.startsWith('[console')) }))
  })
}

const uncaught = (lines) => lines.filter((l) => /Uncaught|Refused to|Content Security Policy/.test(l))

test('Qt\'s engine: a password share goes live, and the download page opens its link', { skip: !hasQt && 'Qt 6 WebEngine development files are not installed' }, async () => {
  const root = await h.fixtures('qt', { 'Q/a.bin': bytes(300000, 1), 'Q/b.txt': bytes(100, 2) })
  const folder = join(root, 'Q')
  const { shell, bridgeUrl } = h.newShell()
  shell.grant(folder)
  const sender = await runInQt(`${h.app.origin}/index.html`, `(${pageInitScript})(${JSON.stringify({ trackerUrl: h.trackerInfo.url, bridgeUrl })});
    const builtIns = () => ({
      toHex: Uint8Array.prototype.toHex,
      toBase64: Uint8Array.prototype.toBase64,
      fromHex: Uint8Array.fromHex,
      fromBase64: Uint8Array.fromBase64,
      asyncIterator: ReadableStream.prototype[Symbol.asyncIterator],
      timeout: AbortSignal.timeout
    })
    const native = builtIns()
    const installed = () => {
      const now = builtIns()
      return Object.fromEntries(Object.keys(now).map((name) => [name,
        native[name] ? (now[name] === native[name] ? 'native' : 'replaced') : (typeof now[name] === 'function' ? 'added' : 'missing')]))
    }
    document.addEventListener('DOMContentLoaded', () => {
      const ready = setInterval(() => {
        if (window.__listenerCount() !== 4) return
        clearInterval(ready)
        window.__emit('drag-drop', { paths: [${JSON.stringify(folder)}] })
        const options = setInterval(() => {
          if (document.getElementById('optionsView').hidden) return
          clearInterval(options)
          document.getElementById('password').value = 'qt secret'
          document.getElementById('startBtn').click()
        }, 50)
        const poll = setInterval(() => {
          const status = document.getElementById('status')
          if (status.querySelector('.error')) { clearInterval(poll); console.log('PROBE-END failed: ' + status.textContent) }
          if (status.textContent.startsWith('Live')) {
            clearInterval(poll)
            console.log('BUILT-INS ' + JSON.stringify(installed()))
            console.log('STATUS ' + JSON.stringify(window.__statusLog))
            console.log('LINK ' + document.getElementById('link').value)
            console.log('PROBE-END ok')
          }
        }, 100)
      }, 50)
    })`)
  assert.equal(sender.code, 0, sender.console.join('\n'))
  // Whatever the engine has stays its own; what it lacks is added.
  const builtInsLine = sender.console.find((l) => l.includes('BUILT-INS '))
  const builtIns = JSON.parse(builtInsLine.slice(builtInsLine.indexOf('BUILT-INS ') + 10, builtInsLine.lastIndexOf(' (')))
  const states = new Set(Object.values(builtIns))
  assert.ok(!states.has('replaced') && !states.has('missing'), JSON.stringify(builtIns))
  assert.ok(states.has('added'), `the engine lacks some of the newer built-ins: ${JSON.stringify(builtIns)}`)
  const statusLine = sender.console.find((l) => l.includes('STATUS '))
  assert.deepEqual(JSON.parse(statusLine.slice(statusLine.indexOf('STATUS ') + 7, statusLine.lastIndexOf(' ('))), [
    'Reading files…', 'Reading files… 1/2', 'Reading files… 2/2', 'Encrypting…',
    'Seeding 2 files over WebTorrent…', 'Live — ready to share (password protected)'
  ])
  assert.deepEqual(uncaught(sender.console), [])
  const linkLine = sender.console.find((l) => l.includes('LINK '))
  const link = linkLine.slice(linkLine.indexOf('LINK ') + 5, linkLine.lastIndexOf(' ('))

  const receiver = await runInQt(toLocalLink(link, h.download.origin), `globalThis.WEBTORRENT_ANNOUNCE = [${JSON.stringify(h.trackerInfo.url)}]
    const poll = setInterval(() => {
      const status = document.getElementById('status')
      if (status && status.textContent === 'Waiting for the sender… Keep this page open.') { clearInterval(poll); console.log('PROBE-END ok') }
      if (status && status.classList.contains('error')) { clearInterval(poll); console.log('PROBE-END failed: ' + status.textContent) }
    }, 100)`)
  assert.equal(receiver.code, 0, receiver.console.join('\n'))
  assert.deepEqual(uncaught(receiver.console), [])
})
