// A share limited to 3 downloads with many receivers racing for it: the
// sender counts exactly 3 complete downloads and the share ends (its window
// closes, the program runs on). The receivers pass pieces to each other as
// well, so more than the limit may end up with the file: every one that
// offers it holds every byte, and every other one says the sender stopped
// (or, with nothing received, still waits for one).
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { randomBytes } from 'node:crypto'
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { repoRoot } from './support/paths.mjs'
import { giveUp, needsHooks, Program, waitUntil } from './support/program.mjs'
import { CrowdReceiver, digestProblems, fileDigest, settledStates } from './support/crowd.mjs'
import { NOT_SHARING_TEXT } from '../../web/download/src/diagnosis.js'
import { counterTexts, watchDownloadCounter } from './support/download_counter.mjs'
import { startStaticServer, startTracker } from './support/servers.mjs'
import { startXvfb } from './support/xvfb.mjs'
import { LOCAL_WEBRTC_FLAGS, attachShare, shareUrl, shareUrls, startSharing, useLocalTracker, windowLabels } from './share_window_support.mjs'

const LIMIT = 3
const RECEIVERS = Number(process.env.PELLVANE_RACE_RECEIVERS || 8)
// Long enough (128 pieces) that the race is still on when the limit is reached.
const SIZE = 2 * 1024 * 1024 + 7
const LONG = 15 * 60 * 1000
// A receiver left without anyone to send it a missing piece says so after
// 10 s; this is many times that.
const SETTLE = 5 * 60 * 1000

const scratch = mkdtempSync(join(tmpdir(), 'pellvane-limit-race-'))
const path = join(scratch, 'race.bin')
writeFileSync(path, randomBytes(SIZE))

let x, tracker, download, browser

before(async () => {
  if (needsHooks) return
  x = await startXvfb()
  tracker = await startTracker()
  download = await startStaticServer(join(repoRoot, 'web', 'download', 'dist'))
  browser = await CrowdReceiver.launchSharedBrowser()
})

after(async () => {
  await browser?.close().catch(() => {})
  await download?.stop()
  await tracker?.stop()
  await x?.stop()
  rmSync(scratch, { recursive: true, force: true })
})

describe(`a limit of ${LIMIT} downloads with ${RECEIVERS} receivers racing`, { skip: needsHooks }, () => {
  test('exactly the limit is counted, the share ends, and no receiver is left with a damaged file', async (t) => {
    const program = await Program.start({ display: x.display, args: ['--share', path], env: { QTWEBENGINE_CHROMIUM_FLAGS: LOCAL_WEBRTC_FLAGS } })
    const crowd = []
    try {
      await program.waitForPage('pellvane://app/index.html')
      const page = await attachShare(program, shareUrl(path))
      await useLocalTracker(page, tracker.url)
      const link = await startSharing(page, { maxDownloads: LIMIT })
      const counter = await watchDownloadCounter(page)
      for (let i = 0; i < RECEIVERS; i++) crowd.push(await CrowdReceiver.inBrowser(browser, { trackerUrl: tracker.url, index: i }))
      await Promise.all(crowd.map((r) => r.open(link, download.origin)))

      // The share ends by itself; should every receiver be done first, it
      // never will: say what the counter and the receivers show.
      await waitUntil(async () => {
        if (!(await shareUrls(program)).length) return true
        const states = await settledStates(crowd, { timeoutMs: 0 })
        // Before the first connection every receiver is idle too.
        if (states.some((s) => s.state === 'busy') || !states.some((s) => ['complete', 'error', 'waiting'].includes(s.state))) return false
        // The last count may still be on its way to the sender.
        const ended = await waitUntil(async () => !(await shareUrls(program)).length, { what: 'the last count', timeoutMs: 30000 }).catch(() => false)
        if (ended) return true
        throw giveUp(new Error(`every receiver is done but the share goes on: the counter read ${JSON.stringify(counter)}; ` +
          `the receivers show ${JSON.stringify(states.map(({ state, stats }) => `${state} ${stats}`))}`))
      }, { what: 'the limited share to end', timeoutMs: LONG, intervalMs: 1000 })
      assert.deepEqual(counter, counterTexts(LIMIT))
      assert.deepEqual(await windowLabels(program), ['main'], 'the program runs on with its main window')

      // What the others see once the share is gone: the file (from the
      // receivers that had it before the end), that the sender is away (with
      // what arrived kept for when the share is back), or,
      // with nothing received, still the wait for a sender.
      const states = await settledStates(crowd, { timeoutMs: SETTLE })
      t.diagnostic(`receivers: ${JSON.stringify(states.map(({ state, status, stats }) => ({ state, status, stats })))}`)
      for (const [i, { state, status }] of states.entries()) {
        assert.ok(state === 'complete' || state === 'idle' || (state === 'waiting' && status === NOT_SHARING_TEXT), `receiver ${i}: ${state}, "${status}"`)
      }
      const expected = { 'race.bin': await fileDigest(path) }
      const complete = states.flatMap(({ state }, i) => state === 'complete' ? [i] : [])
      for (const i of complete) assert.deepEqual(digestProblems(await crowd[i].savedDigests(), expected), [], `receiver ${i}`)
      assert.ok(complete.length >= LIMIT, `${complete.length} receivers have the file`)
    } finally {
      await Promise.all(crowd.map((r) => r.close()))
      await program.stop()
    }
  })
})
