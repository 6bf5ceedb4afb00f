// Back after sleep or on a new network, a live share announces to its tracker
// at once. Each case loses the tracker's connection as a network change
// does (the tracker drops it), lets the engine fail its first retry, so that
// its next one is at least 10 s away, and brings everything back: the
// computer wakes (the stand-in logind says PrepareForSleep(false)), or the
// namespace's network interface goes down and up again. The share announces
// well before the engine would have tried again, and a new receiver gets the
// file.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { randomBytes } from 'node:crypto'
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { createServer } from 'node:net'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { startFakeLogind } from './support/fake_logind.mjs'
import { repoRoot } from './support/paths.mjs'
import { Program, waitUntil } from './support/program.mjs'
import { Receiver } from './support/receiver.mjs'
import { startStaticServer, startTracker } from './support/servers.mjs'
import { startXvfb } from './support/xvfb.mjs'
import { LOCAL_WEBRTC_FLAGS, attachShare, launchAgain, shareUrl, startSharing } from './share_window_support.mjs'

// The engine's wait before its second retry of a lost tracker (with the
// pages' quicker retries: 5 s doubled, plus up to 5 s).
const ENGINE_SECOND_RETRY_MS = 10000
// How soon after the network's return a share must be findable again.
const BACK_WITHIN_MS = 5000

const skip = process.getuid?.() !== 0 ? 'changing the network interface needs root' : false
const scratch = mkdtempSync(join(tmpdir(), 'pellvane-network-return-'))
const shared = join(scratch, 'back again.bin')
const data = randomBytes(300 * 1024 + 11)
writeFileSync(shared, data)

// The namespace's one network besides loopback: one end of a veth pair with
// an address from the benchmarking range and the default route, so the
// system sees a network come and go. Its other end, in the same namespace,
// has no address: nothing is reached through it, and the share's own traffic
// stays on loopback.
const ip = (...args) => execFileSync('ip', args)
function networkUp () {
  ip('link', 'set', 'net0', 'up')
  ip('route', 'replace', 'default', 'dev', 'net0')
}

// A listener on the tracker's port that takes each connection and drops it
// at once, as a tracker out of reach fails a client: the times it was tried.
async function refusingTracker (port) {
  const tries = []
  const server = createServer((socket) => {
    tries.push(Date.now())
    socket.destroy()
  })
  await new Promise((resolve) => server.listen(port, '127.0.0.1', resolve))
  return { tries, stop: () => new Promise((resolve) => server.close(resolve)) }
}

let x, logind, tracker, download, receiver, program, page, link

before(async () => {
  if (skip) return
  ip('link', 'add', 'net0', 'type', 'veth', 'peer', 'name', 'net1')
  ip('address', 'add', '198.18.0.1/15', 'dev', 'net0')
  ip('link', 'set', 'net1', 'up')
  networkUp()
  x = await startXvfb()
  logind = await startFakeLogind()
  tracker = await startTracker()
  download = await startStaticServer(join(repoRoot, 'web', 'download', 'dist'))
  receiver = await Receiver.launch()
  // No ICE servers: in here they are out of reach, and waiting for them
  // would slow every offer the share makes.
  const runtimeDir = mkdtempSync(join(scratch, 'run-'))
  mkdirSync(join(runtimeDir, 'config', 'pellvane'), { recursive: true })
  writeFileSync(join(runtimeDir, 'config', 'pellvane', 'network.json'),
    JSON.stringify({ trackers: [tracker.url], iceServers: [] }))
  program = await Program.start({
    display: x.display,
    runtimeDir,
    env: { QTWEBENGINE_CHROMIUM_FLAGS: LOCAL_WEBRTC_FLAGS, DBUS_SYSTEM_BUS_ADDRESS: logind.address }
  })
  await program.waitForPage('pellvane://app/index.html')
  await launchAgain(program, x.display, ['--share', shared])
  page = await attachShare(program, shareUrl(shared))
  link = await startSharing(page, { timeoutMs: 180000 })
  await waitUntil(() => tracker.log.some((entry) => entry.event), { what: 'the share to announce' })
})

after(async () => {
  page?.close()
  await program?.stop()
  await receiver?.close()
  await download?.stop()
  await tracker?.stop()
  await logind?.stop()
  await x?.stop()
  rmSync(scratch, { recursive: true, force: true })
})

const cases = [
  { name: 'the computer wakes from sleep', away: () => logind.tell('sleep'), back: () => logind.tell('wake') },
  { name: 'the network interface comes back', away: () => ip('link', 'set', 'net0', 'down'), back: networkUp }
]

describe('a share announces at once when the network is back', { skip }, () => {
  for (const { name, away, back } of cases) {
    test(name, async () => {
      const { port } = tracker
      away()
      await tracker.crash()
      const refusing = await refusingTracker(port)
      await waitUntil(() => refusing.tries.length > 0, { timeoutMs: 60000, what: "the engine's first retry" })
      const failedAt = refusing.tries[0]
      await refusing.stop()
      tracker = await startTracker({ port })

      const backAt = Date.now()
      back()
      await waitUntil(() => tracker.log.some((entry) => entry.event), {
        timeoutMs: 60000, what: 'the share to announce to the tracker again'
      })
      const announcedAt = Date.now()
      console.log(`# ${name}: announced ${announcedAt - backAt} ms after the return, ` +
        `${announcedAt - failedAt} ms after the failed retry`)
      assert.ok(announcedAt - backAt < BACK_WITHIN_MS, `announced ${announcedAt - backAt} ms after the return`)
      assert.ok(announcedAt - failedAt < ENGINE_SECOND_RETRY_MS,
        `announced ${announcedAt - failedAt} ms after the failed retry: no sooner than the engine itself`)

      const files = await receiver.receive(link, { downloadOrigin: download.origin, trackerUrl: tracker.url })
      assert.ok(Object.values(files)[0].equals(data), 'the receiver got the shared bytes')
    })
  }
})
