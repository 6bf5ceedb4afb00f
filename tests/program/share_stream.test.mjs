// The streamed share of the real program: share_build reads and hashes the
// granted files in the shell (the torrent the page's engine would make, with
// its progress streamed), and the pieces come back over the shell's own
// origin, byte for byte what the torrent's hashes name, to the window that
// built the share only, until it is released or its window closes; a file
// replaced after the build is never served; a build still running when its
// window closes is cancelled.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import { randomBytes } from 'node:crypto'
import { closeSync, ftruncateSync, mkdirSync, mkdtempSync, openSync, renameSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { pathToFileURL } from 'node:url'
import { repoRoot } from './support/paths.mjs'
import { Program, waitUntil } from './support/program.mjs'
import { startXvfb } from './support/xvfb.mjs'
import { attachShare, closePageWindow, launchAgain, shareUrl } from './share_window_support.mjs'

const { default: parseTorrent } = await import(pathToFileURL(join(repoRoot, 'ui/node_modules/parse-torrent/index.js')).href)

const scratch = mkdtempSync(join(tmpdir(), 'pellvane-share-stream-'))
const folder = join(scratch, 'Holiday ü')
mkdirSync(join(folder, 'sub'), { recursive: true })
writeFileSync(join(folder, 'a.bin'), randomBytes(3 * 1024 * 1024 + 12345))
writeFileSync(join(folder, 'sub', 'b.txt'), 'the second file\n')
writeFileSync(join(folder, 'sub', 'empty'), '')
writeFileSync(join(folder, '.DS_Store'), 'system clutter, left out of the torrent')
const swapped = join(folder, 'swap.bin')
writeFileSync(swapped, randomBytes(200 * 1024))

let x, program, main

before(async () => {
  x = await startXvfb()
  program = await Program.start({
    display: x.display,
    args: ['--share', folder],
    env: { QT_LOGGING_RULES: 'pellvane.sharing.info=true' }
  })
  main = await program.attach('pellvane://app/index.html')
})

after(async () => {
  main?.close()
  await program?.stop()
  await x?.stop()
  rmSync(scratch, { recursive: true, force: true })
})

// Page-side helpers, defined once in a page: the listing, a build with its
// messages, and every piece fetched with XMLHttpRequest and hashed.
const PAGE_HELPERS = `
  globalThis.streamTest ??= {
    list: (path) => window.pellvane.invoke('expand_paths', { paths: [path] }),
    build: async (args) => {
      const messages = []
      try {
        const share = await window.pellvane.invoke('share_build', args, (m) => messages.push(m))
        return { share, messages }
      } catch (error) {
        return { error, messages }
      }
    },
    piece: (token, index) => new Promise((resolve) => {
      const xhr = new XMLHttpRequest()
      xhr.open('GET', '/.pellvane-piece/' + token + '/' + index)
      xhr.responseType = 'arraybuffer'
      xhr.onload = () => resolve({ status: xhr.status, type: xhr.getResponseHeader('content-type'), bytes: xhr.response })
      xhr.onerror = () => resolve({ failed: true, status: xhr.status })
      xhr.send()
    }),
    digests: async (token, count) => {
      const out = []
      for (let i = 0; i < count; i++) {
        const got = await streamTest.piece(token, i)
        if (got.failed || got.status !== 200) return { failedAt: i, got }
        const digest = new Uint8Array(await crypto.subtle.digest('SHA-1', got.bytes))
        out.push({ length: got.bytes.byteLength, type: got.type, sha1: [...digest].map((b) => b.toString(16).padStart(2, '0')).join('') })
      }
      return out
    },
    fetchOne: async (token, index) => {
      const got = await streamTest.piece(token, index)
      return got.failed ? { failed: true } : { status: got.status, length: got.bytes.byteLength }
    }
  }
  true`

async function inPage (session, expression) {
  await session.evaluate(PAGE_HELPERS)
  return session.evaluate(expression)
}

const build = (session, args) => inPage(session, `streamTest.build(${JSON.stringify(args)})`)
const list = (session, path) => inPage(session, `streamTest.list(${JSON.stringify(path)})`)
const fetchOne = (session, token, index) => inPage(session, `streamTest.fetchOne(${JSON.stringify(token)}, ${index})`)

// The torrent the page's own engine makes of the same listing (create-torrent
// with the seed options), from the core's page reference.
function pageReference (entries) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, [join(repoRoot, 'tests/core/torrent/page_reference.mjs')], { stdio: ['pipe', 'pipe', 'inherit'] })
    let out = ''
    child.stdout.on('data', (d) => { out += d })
    child.once('error', reject)
    child.once('exit', (code) => code === 0 ? resolve(JSON.parse(out)[0]) : reject(new Error(`page_reference ended with ${code}`)))
    child.stdin.end(JSON.stringify({
      ui: join(repoRoot, 'ui'),
      requests: [{ kind: 'torrent', entries: entries.map((e) => ({ file: e.path, name: e.name })), creationDate: 0 }]
    }))
  })
}

// Every piece of `share`, fetched in the page, against the torrent's hashes.
async function assertPiecesMatch (session, share) {
  const torrent = await parseTorrent(Buffer.from(share.torrent, 'base64'))
  assert.equal(torrent.infoHash, share.infoHash)
  assert.equal(torrent.pieces.length, share.pieceCount)
  const digests = await inPage(session, `streamTest.digests(${JSON.stringify(share.token)}, ${share.pieceCount})`)
  assert.ok(Array.isArray(digests), `a piece failed: ${JSON.stringify(digests)}`)
  assert.deepEqual(digests.map((d) => d.sha1), torrent.pieces)
  const lastLength = share.length - (share.pieceCount - 1) * share.pieceLength
  assert.deepEqual(digests.map((d) => d.length),
    digests.map((_, i) => i === share.pieceCount - 1 ? lastLength : share.pieceLength))
  assert.ok(digests.every((d) => d.type === 'application/octet-stream'))
  return torrent
}

function liveShareCounts () {
  return [...program.stderr.matchAll(/live shares: (\d+)/g)].map((m) => Number(m[1]))
}

let folderEntries
let folderShare

test('share_build: the torrent the page engine makes, progress on the way, every piece as hashed', async () => {
  folderEntries = await list(main, folder)
  assert.equal(folderEntries.length, 5)
  const built = await build(main, { files: folderEntries })
  assert.equal(built.error, undefined)
  folderShare = built.share
  assert.match(folderShare.token, /^[0-9a-f]{64}$/)

  const reference = await pageReference(folderEntries)
  assert.equal(folderShare.infoHash, reference.infoHash)
  assert.equal(folderShare.name, 'Holiday ü')
  assert.equal(folderShare.pieceLength, reference.pieceLength)
  const torrent = await assertPiecesMatch(main, folderShare)
  assert.deepEqual(folderShare.files.map((f) => [f.path, f.length, f.offset]),
    torrent.files.map((f) => [f.path, f.length, f.offset]))
  assert.ok(!folderShare.files.some((f) => f.path.endsWith('.DS_Store')))
  assert.deepEqual(torrent.announce.length, 8)

  // Progress: in order, reading, ending with everything read.
  const progress = built.messages.map((m) => { assert.equal(m.event, 'Progress'); return m.data })
  assert.ok(progress.length >= 2)
  assert.ok(progress.every((p) => p.phase === 'reading' && p.fileCount === 5))
  for (let i = 1; i < progress.length; i++) {
    assert.ok(progress[i].filesDone >= progress[i - 1].filesDone && progress[i].bytesDone >= progress[i - 1].bytesDone)
  }
  const last = progress.at(-1)
  assert.deepEqual([last.filesDone, last.bytesDone], [5, last.bytesTotal])
})

test('a password share: the package torrent, its pieces encrypted as hashed, "reading" then "encrypting"', async () => {
  const built = await build(main, { files: folderEntries, password: 'correct horse battery staple' })
  assert.equal(built.error, undefined)
  assert.equal(built.share.name, 'share.vorkel')
  assert.deepEqual(built.share.files.map((f) => f.path), ['share.vorkel'])
  await assertPiecesMatch(main, built.share)
  assert.ok(built.messages.length >= 1)
  // Files go by as "reading"; once all are read, the package is being finished.
  const phases = built.messages.map((m) => m.data)
  assert.ok(built.messages.every((m) => m.event === 'Progress'))
  assert.ok(phases.every((p) => p.phase === (p.filesDone >= p.fileCount ? 'encrypting' : 'reading')))
  assert.equal(phases.at(-1).phase, 'encrypting')
  await inPage(main, `window.pellvane.invoke('share_release', { token: ${JSON.stringify(built.share.token)} })`)
})

test('refusals: bad arguments, a file not granted, nothing to share', async () => {
  assert.match((await build(main, {})).error, /^invalid args `files` for command `share_build`: /)
  assert.match((await build(main, { files: [{ path: 1, name: 'x' }] })).error, /^invalid args `files`/)
  assert.equal((await build(main, { files: [{ path: join(scratch, 'elsewhere.bin'), name: 'elsewhere.bin' }] })).error,
    "This file wasn't selected through Pellvane's picker or drag-and-drop.")
  const clutterOnly = folderEntries.filter((e) => e.name.endsWith('.DS_Store'))
  assert.match((await build(main, { files: clutterOnly })).error, /system clutter/)
  const unknown = '0'.repeat(64)
  assert.deepEqual(await fetchOne(main, unknown, 0), { failed: true })
  assert.deepEqual(await fetchOne(main, folderShare.token, folderShare.pieceCount), { failed: true })
  assert.deepEqual(await fetchOne(main, folderShare.token, 0), { status: 200, length: folderShare.pieceLength })
})

test('a token of another window is refused there; the share window has its own', async () => {
  const sharePage = await attachShare(program, shareUrl(folder))
  try {
    assert.deepEqual(await fetchOne(sharePage, folderShare.token, 0), { failed: true })
    // Releasing another window's share changes nothing.
    await inPage(sharePage, `window.pellvane.invoke('share_release', { token: ${JSON.stringify(folderShare.token)} })`)
    assert.deepEqual(await fetchOne(main, folderShare.token, 0), { status: 200, length: folderShare.pieceLength })

    const own = await build(sharePage, { files: await list(sharePage, folder) })
    assert.equal(own.share.infoHash, folderShare.infoHash)
    assert.notEqual(own.share.token, folderShare.token)
    assert.deepEqual(await fetchOne(sharePage, own.share.token, 0), { status: 200, length: own.share.pieceLength })
    assert.deepEqual(await fetchOne(main, own.share.token, 0), { failed: true })

    // Closing the window ends its share.
    const before = liveShareCounts().at(-1)
    const seen = liveShareCounts().length
    sharePage.close()
    await closePageWindow(program, shareUrl(folder))
    await waitUntil(() => liveShareCounts().slice(seen).includes(before - 1), { what: 'the closed window\'s share to end' })
  } finally {
    sharePage.close()
  }
  assert.deepEqual(await fetchOne(main, folderShare.token, 0), { status: 200, length: folderShare.pieceLength })
})

test('a file replaced after the build is never served; a released share serves nothing', async () => {
  const entry = folderEntries.find((e) => e.name.endsWith('swap.bin'))
  const built = await build(main, { files: [entry] })
  assert.equal(built.share.name, 'swap.bin')
  assert.deepEqual(await fetchOne(main, built.share.token, 0), { status: 200, length: built.share.pieceLength })
  const replacement = join(scratch, 'replacement.bin')
  writeFileSync(replacement, randomBytes(200 * 1024))
  renameSync(replacement, swapped)
  assert.deepEqual(await fetchOne(main, built.share.token, 0), { failed: true })

  assert.equal(await inPage(main, `window.pellvane.invoke('share_release', { token: ${JSON.stringify(folderShare.token)} })`), null)
  assert.deepEqual(await fetchOne(main, folderShare.token, 0), { failed: true })
  // Idempotent.
  assert.equal(await inPage(main, `window.pellvane.invoke('share_release', { token: ${JSON.stringify(folderShare.token)} })`), null)
})

test('a build still running when its window closes is cancelled', async () => {
  // Sparse: read at memory speed, yet far longer than closing a window takes.
  const big = join(scratch, 'large sparse.bin')
  const fd = openSync(big, 'w')
  ftruncateSync(fd, 32 * 1024 ** 3)
  closeSync(fd)
  const launched = await launchAgain(program, x.display, ['--share', big])
  assert.equal(launched.code, 0, launched.stderr)
  const page = await attachShare(program, shareUrl(big))
  try {
    await inPage(page, `(() => {
      globalThis.largeBuild = []
      streamTest.list(${JSON.stringify(big)})
        .then((files) => window.pellvane.invoke('share_build', { files }, (m) => globalThis.largeBuild.push(m)))
      return true
    })()`)
    await waitUntil(() => page.evaluate('globalThis.largeBuild.length > 0'), { what: 'the large build to report progress' })
  } finally {
    page.close()
  }
  const seen = program.stderr.length
  await closePageWindow(program, shareUrl(big))
  await waitUntil(() => program.stderr.slice(seen).includes('a build ended: Reading the files was cancelled.'),
    { what: 'the large build to be cancelled' })
})
