// The whole road in the real program: a file picked in the shell's dialog or
// dropped on the main window is granted by the shell, goes through the options
// view to a live share, and a receiver in Chromium downloads the same bytes
// through the download page, over a local tracker, peer to peer.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { randomBytes } from 'node:crypto'
import { mkdtempSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { repoRoot } from './support/paths.mjs'
import { giveUp, needsHooks, Program, waitUntil } from './support/program.mjs'
import { Receiver } from './support/receiver.mjs'
import { startStaticServer, startStunServer, startTracker } from './support/servers.mjs'
import { startXvfb } from './support/xvfb.mjs'
import { answerDialog } from './share_window_support.mjs'

const scratch = mkdtempSync(join(tmpdir(), 'pellvane-drop-share-'))
const file = join(scratch, 'holiday photo.bin')
const contents = randomBytes(3 * 1024 * 1024 + 123)
writeFileSync(file, contents)
const picked = join(scratch, 'picked notes.txt')
const pickedContents = Buffer.from('picked through the dialog\n'.repeat(1000))
writeFileSync(picked, pickedContents)

let x, program, tracker, stun, download, receiver

before(async () => {
  x = await startXvfb()
  tracker = await startTracker()
  stun = await startStunServer()
  download = await startStaticServer(join(repoRoot, 'web', 'download', 'dist'))
  receiver = await Receiver.launch()
  // Inside the test's namespace the only interface is loopback, which the
  // engine leaves out of WebRTC unless told otherwise (Qt's own variable).
  program = await Program.start({ display: x.display, env: { QTWEBENGINE_CHROMIUM_FLAGS: '--allow-loopback-in-peer-connection' } })
})

after(async () => {
  await program?.stop()
  await receiver?.close()
  await download?.stop()
  await stun?.stop()
  await tracker?.stop()
  await x?.stop()
})

// Test-only network set-up inside the program's page: the local tracker as
// the only announce address, and the local STUN server as the only ICE server
// (this engine hides host candidates behind mDNS names).
function localNetworkScript (trackerUrl, stunUrl) {
  return `(() => {
    globalThis.WEBTORRENT_ANNOUNCE = [${JSON.stringify(trackerUrl)}]
    const Native = globalThis.RTCPeerConnection
    function LocalPeerConnection (config = {}, ...rest) {
      return new Native({ ...config, iceServers: [{ urls: [${JSON.stringify(stunUrl)}] }] }, ...rest)
    }
    LocalPeerConnection.prototype = Native.prototype
    Object.setPrototypeOf(LocalPeerConnection, Native)
    globalThis.RTCPeerConnection = LocalPeerConnection
  })()`
}

// A fresh main page with the local network set-up, once its controls are wired.
async function freshMainPage () {
  const page = await program.attach('pellvane://app/index.html')
  await page.send('Page.enable')
  await page.send('Page.addScriptToEvaluateOnNewDocument', { source: localNetworkScript(tracker.url, stun.url) })
  const reloaded = page.waitFor('Page.loadEventFired')
  await page.send('Page.reload')
  await reloaded
  // The page wires its drop zone once the update check has answered.
  await waitUntil(() => page.evaluate('Array.isArray(globalThis.WEBTORRENT_ANNOUNCE) && typeof document.getElementById("dropzone").onclick === "function"'),
    { what: 'the main page to be ready' })
  return page
}

// From the options view to a live share; returns the share link.
async function startSharing (page, name) {
  await waitUntil(() => page.evaluate('!document.getElementById("optionsView").hidden'), { what: 'the options view' })
  assert.equal(await page.evaluate('document.getElementById("optFileName").textContent'), name)
  await page.evaluate('document.getElementById("startBtn").click()')
  const link = await waitUntil(async () => {
    const state = await page.evaluate(`(() => {
      const status = document.getElementById('status').textContent
      return { status, error: document.querySelector('#status .error') !== null, link: document.getElementById('link').value }
    })()`)
    // The page's own error is final: say it at once.
    if (state.error) throw giveUp(new Error(state.status))
    return state.status.startsWith('Live — ready to share') && state.link
  }, { timeoutMs: 60000, what: '"Live — ready to share"' })
  assert.match(link, /^https:\/\/pellvane\.app\/download\/#magnet%3A%3Fxt%3Durn%3Abtih%3A/)
  assert.equal(await page.evaluate('document.getElementById("fileName").textContent'), name)
  return link
}

async function assertReceived (page, link, name, bytes) {
  let files
  try {
    files = await receiver.receive(link, { downloadOrigin: download.origin, trackerUrl: tracker.url })
  } catch (err) {
    // What the sender's side saw, to tell a slow engine from a lost peer.
    const sender = await page.evaluate("['status', 'stats', 'downloadsEl'].map((id) => document.getElementById(id)?.textContent).join(' | ')")
      .catch((e) => e.message)
    throw new Error(`${err.message}; the sender shows: ${sender}; the tracker saw: ${JSON.stringify(tracker.log.slice(-30))}; ` +
      `STUN answers: ${stun.answered}; the program's standard error ends: ${program.stderr.slice(-1500)}`)
  }
  assert.deepEqual(Object.keys(files), [name])
  assert.ok(files[name].equals(bytes), 'the receiver got the same bytes')
  assert.ok(stun.answered > 0, 'the program gathered its candidates through the local STUN server')
}

test('a file picked in the dialog goes live and a receiver gets the same bytes', async () => {
  const page = await freshMainPage()
  try {
    await page.evaluate('document.getElementById("dropzone").click(), true')
    // The shell's own open-file dialog; the path goes into its name field.
    await answerDialog(x.display, picked)
    const link = await startSharing(page, 'picked notes.txt')
    await assertReceived(page, link, 'picked notes.txt', pickedContents)
  } finally {
    page.close()
  }
})

test('a dropped file goes live and a receiver gets the same bytes', { skip: needsHooks }, async () => {
  const page = await freshMainPage()
  try {
    const dropped = await program.hook({ op: 'drop', label: 'main', paths: [file] })
    assert.equal(dropped.drop, true)
    const link = await startSharing(page, 'holiday photo.bin')
    await assertReceived(page, link, 'holiday photo.bin', contents)
  } finally {
    page.close()
  }
})
