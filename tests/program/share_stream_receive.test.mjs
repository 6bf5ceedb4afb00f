// Streamed shares of the real program reach real receivers: ten fresh
// receivers in a row each find the share at their first announce; a 300 MB
// file and a password share arrive intact on the download page; a receiver
// of a 4.5 GiB file takes just the pieces around the 4 GiB mark and at the
// end, and they hold the sender's bytes.
//
// The program gets only the switch this namespace needs (its one interface is
// loopback) and keeps its own ICE servers, which are out of reach here, as
// behind a firewall that blocks STUN: a share is reachable through what the
// program sets up itself.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { createHash, randomBytes } from 'node:crypto'
import { closeSync, ftruncateSync, mkdtempSync, openSync, rmSync, writeSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { repoRoot } from './support/paths.mjs'
import { Program, giveUp, waitUntil } from './support/program.mjs'
import { Receiver } from './support/receiver.mjs'
import { startStaticServer, startTracker } from './support/servers.mjs'
import { startXvfb } from './support/xvfb.mjs'
import { attachShare, closePageWindow, launchAgain, shareUrl, useLocalTracker } from './share_window_support.mjs'

const MiB = 1024 * 1024
const GiB = 1024 * MiB

const scratch = mkdtempSync(join(tmpdir(), 'pellvane-stream-receive-'))

let x, tracker, download, rangePages, receiver, program
// Every announce the tracker processed, in order.
const announces = []

// A receiver page of the test's own: the engine's browser build, a store
// that holds only the pieces fetched, nothing selected until a range is read.
const RANGE_PAGE = `<!doctype html><meta charset="utf-8"><title>ranges</title>
<script type="module">
import WebTorrent from './webtorrent.min.js'

class PieceMap {
  constructor (chunkLength) { this.chunkLength = chunkLength; this.pieces = new Map() }
  put (index, bytes, cb) { this.pieces.set(index, bytes); queueMicrotask(() => cb(null)) }
  get (index, opts, cb) {
    if (typeof opts === 'function') { cb = opts; opts = null }
    const bytes = this.pieces.get(index)
    if (!bytes) return queueMicrotask(() => cb(new Error('piece ' + index + ' is not here')))
    const offset = opts?.offset ?? 0
    queueMicrotask(() => cb(null, bytes.subarray(offset, offset + (opts?.length ?? bytes.length - offset))))
  }
  close (cb) { queueMicrotask(() => cb?.(null)) }
  destroy (cb) { this.pieces.clear(); queueMicrotask(() => cb?.(null)) }
}

const hex = (buffer) => [...new Uint8Array(buffer)].map((b) => b.toString(16).padStart(2, '0')).join('')

// Reads each { start, end } (inclusive) of the torrent's one file.
globalThis.readRanges = async (magnet, trackerUrl, ranges, limitMs) => {
  let store
  const Store = class extends PieceMap { constructor (...args) { super(...args); store = this } }
  const client = new WebTorrent({ tracker: { rtcConfig: { iceServers: [] } } })
  try {
    const torrent = client.add(magnet, { announce: [trackerUrl], store: Store, storeCacheSlots: 0, deselect: true })
    // A reader that never finds the sender says so, rather than wait on.
    let timer
    const lost = new Promise((resolve, reject) => {
      timer = setTimeout(() => reject(new Error('no ranges after ' + limitMs + ' ms: ' + torrent.numPeers + ' peers, ' +
        torrent.downloaded + ' bytes in')), limitMs)
      torrent.once('error', reject)
      client.once('error', reject)
    })
    lost.catch(() => {})
    const read = []
    try {
      await Promise.race([new Promise((resolve) => torrent.once('ready', resolve)), lost])
      for (const { start, end } of ranges) {
        const bytes = await Promise.race([torrent.files[0].arrayBuffer({ start, end }), lost])
        read.push({ length: bytes.byteLength, sha256: hex(await crypto.subtle.digest('SHA-256', bytes)) })
      }
    } finally {
      clearTimeout(timer)
    }
    return {
      read,
      length: torrent.length,
      pieceLength: torrent.pieceLength,
      downloaded: torrent.downloaded,
      held: [...store.pieces.keys()].sort((a, b) => a - b)
    }
  } finally {
    client.destroy()
  }
}
globalThis.rangesReady = true
</script>`

before(async () => {
  x = await startXvfb()
  tracker = await startTracker()
  for (const event of ['start', 'update', 'complete', 'stop']) {
    tracker.tracker.on(event, (peerId, params) => announces.push({
      event,
      peer: params.peer_id,
      offerIds: (params.offers ?? []).map((o) => o.offer_id),
      answerTo: params.answer ? params.to_peer_id : null,
      offerId: params.answer ? params.offer_id : null
    }))
  }
  download = await startStaticServer(join(repoRoot, 'web', 'download', 'dist'))
  rangePages = await startStaticServer(join(repoRoot, 'ui', 'node_modules', 'webtorrent', 'dist'),
    { pages: { '/ranges.html': { body: RANGE_PAGE } } })
  receiver = await Receiver.launch()
  program = await Program.start({
    display: x.display,
    env: { QTWEBENGINE_CHROMIUM_FLAGS: '--allow-loopback-in-peer-connection' }
  })
  await program.waitForPage('pellvane://app/index.html')
})

after(async () => {
  await program?.stop()
  await receiver?.close()
  await rangePages?.stop()
  await download?.stop()
  await tracker?.stop()
  await x?.stop()
  rmSync(scratch, { recursive: true, force: true })
})

// Writes `size` random bytes to a new file in the scratch folder; returns
// its path and SHA-256.
function randomFile (name, size) {
  const path = join(scratch, name)
  const hash = createHash('sha256')
  const fd = openSync(path, 'w')
  try {
    for (let done = 0; done < size;) {
      const block = randomBytes(Math.min(4 * MiB, size - done))
      writeSync(fd, block)
      hash.update(block)
      done += block.length
    }
  } finally {
    closeSync(fd)
  }
  return { path, sha256: hash.digest('hex') }
}

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex')

// Opens a share window for `path` with the local tracker, starts the share
// (with `password`, if any) and waits until it is live and announced.
// Returns { page, link, seeder }: the seeder's peer id on the tracker.
async function shareLive (path, { password, timeoutMs = 120000 } = {}) {
  const launched = await launchAgain(program, x.display, ['--share', path])
  assert.equal(launched.code, 0, launched.stderr)
  const page = await attachShare(program, shareUrl(path))
  await useLocalTracker(page, tracker.url)
  const seen = announces.length
  await page.evaluate(`(() => {
    ${password ? `document.getElementById('password').value = ${JSON.stringify(password)}` : ''}
    document.getElementById('startBtn').click()
  })()`)
  const link = await waitUntil(async () => {
    const state = await page.evaluate(`({
      error: document.querySelector('#status .error')?.textContent ?? null,
      link: document.getElementById('status').textContent.startsWith('Live — ready to share') && document.getElementById('link').value
    })`)
    // The page's own error is final: say it at once.
    if (state.error !== null) throw giveUp(new Error(`the share failed: ${state.error}`))
    return state.link
  }, { timeoutMs, what: 'the share to go live' })
  // Live on the tracker too: its first announce, with offers, is in.
  const first = await waitUntil(() => announces.slice(seen).find((a) => a.event === 'start' && a.offerIds.length > 0),
    { timeoutMs: 60000, what: 'the live share to announce itself on the tracker' })
  return { page, link, seeder: first.peer }
}

async function stopShare (share, path) {
  share.page.close()
  await closePageWindow(program, shareUrl(path))
}

// What the receiving side and the tracker saw, for a failure's message.
async function explain (err, share) {
  const sender = await share.page.evaluate("['status', 'downloadsEl'].map((id) => document.getElementById(id)?.textContent).join(' | ')")
    .catch((e) => e.message)
  return new Error(`${err.message}; the sender shows: ${sender}; the tracker saw: ${JSON.stringify(tracker.log.slice(-20))}; ` +
    `the program's standard error ends: ${program.stderr.slice(-1500)}`)
}

test('ten fresh receivers in a row each reach a live share at their first announce', async (t) => {
  const file = randomFile('notes for ten.bin', 256 * 1024 + 3)
  const share = await shareLive(file.path)
  try {
    const took = []
    for (let round = 1; round <= 10; round++) {
      const seen = announces.length
      const started = Date.now()
      let files
      try {
        files = await receiver.receive(share.link, { downloadOrigin: download.origin, trackerUrl: tracker.url })
      } catch (err) {
        throw await explain(new Error(`receiver ${round}: ${err.message}`), share)
      }
      took.push(Date.now() - started)
      assert.equal(sha256(files['notes for ten.bin']), file.sha256, `receiver ${round} got the file intact`)
      // Its first announce's offers went to the sender, which answered one.
      const mine = announces.slice(seen).filter((a) => a.peer !== share.seeder)
      const firstOffers = mine.find((a) => a.offerIds.length > 0)
      assert.ok(firstOffers, `receiver ${round} announced with offers`)
      assert.ok(announces.slice(seen).some((a) => a.peer === share.seeder && a.answerTo === firstOffers.peer &&
        firstOffers.offerIds.includes(a.offerId)), `the sender answered receiver ${round}'s first offers`)
    }
    t.diagnostic(`page load to saved file, ms: ${took.join(' ')}`)
  } finally {
    await stopShare(share, file.path)
  }
})

test('a 300 MB file arrives intact through the streamed share', async (t) => {
  const file = randomFile('holiday video.bin', 300 * 1000 * 1000)
  const share = await shareLive(file.path)
  try {
    let files
    const started = Date.now()
    try {
      files = await receiver.receive(share.link, { downloadOrigin: download.origin, trackerUrl: tracker.url, timeoutMs: 900000 })
      t.diagnostic(`page load to saved file: ${Date.now() - started} ms`)
    } catch (err) {
      throw await explain(err, share)
    }
    assert.deepEqual(Object.keys(files), ['holiday video.bin'])
    assert.equal(files['holiday video.bin'].length, 300 * 1000 * 1000)
    assert.equal(sha256(files['holiday video.bin']), file.sha256)
  } finally {
    await stopShare(share, file.path)
    rmSync(file.path, { force: true })
  }
})

test('a password share opens with its password only', async () => {
  const file = randomFile('tax return.pdf', 3 * MiB + 77)
  const share = await shareLive(file.path, { password: 'correct horse battery staple' })
  try {
    let got
    try {
      got = await receiver.receiveLocked(share.link, {
        downloadOrigin: download.origin,
        trackerUrl: tracker.url,
        passwords: ['correct horse battery stapler', 'correct horse battery staple']
      })
    } catch (err) {
      throw await explain(err, share)
    }
    assert.deepEqual(got.refusals, ['Wrong password — try again.'])
    assert.deepEqual(Object.keys(got.files), ['tax return.pdf'])
    assert.equal(sha256(got.files['tax return.pdf']), file.sha256)
  } finally {
    await stopShare(share, file.path)
  }
})

test('a 4.5 GiB file: a receiver takes just the pieces it reads, on both sides of 4 GiB and at the end', async (t) => {
  const path = join(scratch, 'disk image.img')
  const size = 4.5 * GiB
  const blocks = { below: 4 * GiB - MiB, above: 4 * GiB, end: size - MiB }
  const bytes = {}
  const fd = openSync(path, 'w')
  try {
    // Sparse: only the three random blocks take room on the disk.
    ftruncateSync(fd, size)
    for (const [name, offset] of Object.entries(blocks)) {
      bytes[name] = randomBytes(MiB)
      writeSync(fd, bytes[name], 0, MiB, offset)
    }
  } finally {
    closeSync(fd)
  }
  const zeros = Buffer.alloc(16)
  // Inclusive ranges, each with some zeros of its neighbourhood.
  const ranges = [
    { start: blocks.below - 16, end: blocks.above + MiB + 15, expected: Buffer.concat([zeros, bytes.below, bytes.above, zeros]) },
    { start: blocks.end - 16, end: size - 1, expected: Buffer.concat([zeros, bytes.end]) }
  ]

  const share = await shareLive(path, { timeoutMs: 600000 })
  const reader = await receiver.openPage(`${rangePages.origin}/ranges.html`)
  try {
    await waitUntil(() => reader.page.evaluate('globalThis.rangesReady === true'), { what: 'the range reader page' })
    const magnet = decodeURIComponent(share.link.slice(share.link.indexOf('#') + 1))
    let got
    try {
      got = await reader.page.evaluate((args) => globalThis.readRanges(...args),
        [magnet, tracker.url, ranges.map(({ start, end }) => ({ start, end })), 300000])
    } catch (err) {
      throw await explain(err, share)
    }
    t.diagnostic(`pieces ${got.held.join(', ')} of ${got.pieceLength} bytes; ${got.downloaded} bytes came over`)
    assert.equal(got.length, size)
    assert.deepEqual(got.read, ranges.map((r) => ({ length: r.expected.length, sha256: sha256(r.expected) })))
    // Just the pieces that hold the ranges came over.
    const pieceOf = (offset) => Math.floor(offset / got.pieceLength)
    const needed = [...new Set(ranges.flatMap((r) => Array.from({ length: pieceOf(r.end) - pieceOf(r.start) + 1 }, (_, i) => pieceOf(r.start) + i)))]
    assert.deepEqual(got.held, needed)
    assert.ok(got.downloaded <= needed.length * got.pieceLength, `${got.downloaded} bytes came over for ${needed.length} pieces`)
    assert.ok(got.downloaded < size / 100)
  } finally {
    await reader.close()
    await stopShare(share, path)
    rmSync(path, { force: true })
  }
})
