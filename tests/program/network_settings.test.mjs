// The network settings file: the user's network.json (under XDG_CONFIG_HOME)
// sets the share link's download page, the trackers every torrent announces
// to and the ICE servers; the share view then says how the share can be
// reached. A file that cannot be used is named in one line of the main
// window, and the program goes on with its defaults.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { repoRoot } from './support/paths.mjs'
import { Program, waitUntil } from './support/program.mjs'
import { DOWNLOAD_PAGE_BASE } from './support/receiver.mjs'
import { startStunServer, startTracker } from './support/servers.mjs'
import { startXvfb } from './support/xvfb.mjs'
import { LOCAL_WEBRTC_FLAGS, attachShare, shareUrl, startSharing } from './share_window_support.mjs'

const { texts } = JSON.parse(readFileSync(join(repoRoot, 'src', 'core', 'contract', 'texts.json'), 'utf8'))
const scratch = mkdtempSync(join(tmpdir(), 'pellvane-network-settings-'))
const shared = join(scratch, 'notes.txt')
writeFileSync(shared, 'notes')

let x, tracker, stun

before(async () => {
  x = await startXvfb()
  tracker = await startTracker()
  stun = await startStunServer()
})

after(async () => {
  await stun?.stop()
  await tracker?.stop()
  await x?.stop()
  rmSync(scratch, { recursive: true, force: true })
})

// The program sharing `shared` in its share window, with `settings` (a text)
// as the user's network.json.
async function programWith (settings) {
  const runtimeDir = mkdtempSync(join(scratch, 'run-'))
  const file = join(runtimeDir, 'config', 'pellvane', 'network.json')
  mkdirSync(join(runtimeDir, 'config', 'pellvane'), { recursive: true })
  writeFileSync(file, settings)
  const program = await Program.start({
    display: x.display, args: ['--share', shared], runtimeDir, env: { QTWEBENGINE_CHROMIUM_FLAGS: LOCAL_WEBRTC_FLAGS }
  })
  return { program, file }
}

const magnetOf = (link, base) => {
  assert.ok(link.startsWith(`${base}/#`), `${link} starts with ${base}/#`)
  return new URL(decodeURIComponent(link.slice(base.length + 2)))
}

const reachability = (page, expected) => waitUntil(async () => {
  const line = await page.evaluate('document.getElementById("reachability").textContent')
  return line === expected && line
}, { what: `the reachability line to read "${expected}"` })

test('the link, its trackers and the ICE servers follow network.json; the share says it is reachable', async () => {
  const base = 'http://127.0.0.1:9/get'
  const { program } = await programWith(JSON.stringify({ downloadPage: `${base}/`, trackers: [tracker.url], iceServers: [] }))
  try {
    const main = await program.attach('pellvane://app/index.html')
    assert.equal(await main.evaluate('document.getElementById("settingsProblem").hidden'), true)
    main.close()

    const page = await attachShare(program, shareUrl(shared))
    const link = await startSharing(page)
    const magnet = magnetOf(link, base)
    assert.deepEqual(magnet.searchParams.getAll('tr'), [tracker.url])
    // The tracker answered; without STUN or TURN servers no public address or relay is found.
    await reachability(page, `${texts.reachLocalOnly}: ${texts.reachTrackerYes} • ${texts.reachPublicNo} • ${texts.reachRelayNo}`)
    assert.ok(tracker.log.some((entry) => entry.event), 'the share announced to the tracker')
    page.close()
  } finally {
    await program.stop()
  }
})

test('a STUN server set in network.json finds the share a public address', async () => {
  const { program } = await programWith(JSON.stringify({ trackers: [tracker.url], iceServers: [{ urls: stun.url }] }))
  try {
    const page = await attachShare(program, shareUrl(shared))
    await startSharing(page)
    await reachability(page, `${texts.reachYes}: ${texts.reachTrackerYes} • ${texts.reachPublicYes} • ${texts.reachRelayNo}`)
    assert.ok(stun.answered > 0)
    page.close()
  } finally {
    await program.stop()
  }
})

test('a file that is no JSON is named in one line; the share runs on the defaults and says no tracker answered', async () => {
  const { program, file } = await programWith('{ "trackers": [')
  try {
    const main = await program.attach('pellvane://app/index.html')
    const line = await waitUntil(() => main.evaluate('document.getElementById("settingsProblem").hidden === false && document.getElementById("settingsProblem").textContent'),
      { what: 'the settings problem line' })
    assert.equal(line, `Network settings: ${file} was not used — not valid JSON (line 1, column 16).`)
    main.close()

    const page = await attachShare(program, shareUrl(shared))
    const link = await startSharing(page)
    const trackers = magnetOf(link, DOWNLOAD_PAGE_BASE).searchParams.getAll('tr')
    assert.equal(trackers.length, 8)
    assert.ok(trackers.slice(5).every((url) => url.startsWith('wss://')))
    // No tracker of the default list can be reached from here: the share says so.
    await reachability(page, texts.reachNoTracker)
    assert.equal(await page.evaluate('document.getElementById("reachability").classList.contains("unreachable")'), true)
    page.close()
  } finally {
    await program.stop()
  }
})
