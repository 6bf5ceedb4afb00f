// What a hostile sender can put into a share, through the download page's
// two package readers (in memory and as a stream), its names and its zip:
// every package either opens, and then its files are saved and zipped with
// every path inside their folder (checked in Python's zipfile and extracted
// by bsdtar), or is refused with one of the page's own texts. Of the links,
// only a magnet the engine reads as one share is taken.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { createHash } from 'node:crypto'
import { mkdir, mkdtemp, readdir, readFile, rm, writeFile } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { join, relative } from 'node:path'
import parseTorrent from 'parse-torrent'
import { crc32 } from '../../../web/download/src/crc32.js'
import { magnetFromHash, nameFromMagnet, plainText } from '../../../web/download/src/util.js'
import { safeEntryName, uniqueEntryNames } from '../../../web/download/src/entry-names.js'
import { ZipSizeError, zipBlob } from '../../../web/download/src/zip.js'
import { baseName } from '../../src/shared/path-label.js'
import { MAX_MANIFEST_BYTES } from '../../src/shared/manifest-limits.js'
import {
  DamagedPackageError, ManifestTooLargeError, PACKAGE_MAGIC, TooManyFilesError, WrongPasswordError, derivePackageKey,
  openPasswordPackage
} from '../../src/shared/package.js'
import { memoryHandle, pageModule } from './page-modules.mjs'

const PASSWORD = 'hostile'
const SALT = new Uint8Array(16).fill(7)
const encoder = new TextEncoder()
let pkgStream

// Every package here has one password and one salt, so each key is derived
// once and kept: 250,000 PBKDF2 rounds take up to a second on a busy machine,
// and the readers derive theirs for every package.
const subtle = crypto.subtle
const realDeriveKey = subtle.deriveKey
const keys = new Map()
before(async () => {
  pkgStream = await pageModule('package-stream.js')
  subtle.deriveKey = function (params, base, algorithm, extractable, usages) {
    const id = JSON.stringify([[...params.salt], algorithm.name, usages])
    if (!keys.has(id)) keys.set(id, realDeriveKey.call(subtle, params, base, algorithm, extractable, usages))
    return keys.get(id)
  }
})
after(() => { subtle.deriveKey = realDeriveKey })

// [manifest length][manifest][data]; the length field may lie.
function payload (manifest, { data = new Uint8Array(0), length } = {}) {
  const m = manifest instanceof Uint8Array ? manifest : encoder.encode(typeof manifest === 'string' ? manifest : JSON.stringify(manifest))
  const out = new Uint8Array(4 + m.length + data.length)
  new DataView(out.buffer).setUint32(0, length ? length(m.length, out.length) : m.length, true)
  out.set(m, 4)
  out.set(data, 4 + m.length)
  return out
}

const TEN = Uint8Array.from({ length: 10 }, (_, i) => 48 + i)
const listing = (files, data = TEN) => payload({ files }, { data })
const named = (...names) => listing(names.map((name) => ({ name, size: 0 })), new Uint8Array(0))

async function seal (plain) {
  const key = await derivePackageKey(PASSWORD, SALT, 'encrypt')
  const iv = crypto.getRandomValues(new Uint8Array(12))
  const sealed = new Uint8Array(await subtle.encrypt({ name: 'AES-GCM', iv }, key, plain))
  const pkg = new Uint8Array(32 + sealed.length)
  pkg.set(PACKAGE_MAGIC, 0)
  pkg.set(SALT, 4)
  pkg.set(iv, 20)
  pkg.set(sealed, 32)
  return pkg
}

const damaged = (why) => new DamagedPackageError(why).message
const REFUSALS = new Set([
  new WrongPasswordError().message,
  new TooManyFilesError(100000).message,
  new ManifestTooLargeError().message,
  ...['no manifest', 'the manifest is cut short', 'the manifest is unreadable', 'the manifest lists no files',
    'a file entry has no name', 'a file entry does not fit the data'].map(damaged)
])

// [what, payload, what the in-memory reader says: a refusal's text, or the
// [name, size] of each file it opens]. The stream reader must agree.
const PACKAGES = [
  ['manifest length 0', payload({ files: [{ name: 'a', size: 10 }] }, { data: TEN, length: () => 0 }), damaged('the manifest is unreadable')],
  ['manifest length equal to the payload', payload({ files: [{ name: 'a', size: 10 }] }, { data: TEN, length: (m, total) => total }),
    damaged('the manifest is cut short')],
  ['manifest length 2^32 − 1', payload({ files: [] }, { length: () => 2 ** 32 - 1 }), damaged('the manifest is cut short')],
  ['a manifest to the last byte of the payload', named('only'), [['only', 0]]],
  ['an empty payload', new Uint8Array(0), damaged('no manifest')],
  ['a payload shorter than its length field', new Uint8Array(3), damaged('no manifest')],
  ['a manifest that is not UTF-8', payload(new Uint8Array([0x7b, 0xff, 0xfe, 0x7d])), damaged('the manifest is unreadable')],
  ['a manifest that is not JSON', payload('{"files": ['), damaged('the manifest is unreadable')],
  ['a manifest of null', payload('null'), damaged('the manifest lists no files')],
  ['files as an object', payload({ files: { name: 'a', size: 0 } }), damaged('the manifest lists no files')],
  ['files as a string', payload({ files: 'a' }), damaged('the manifest lists no files')],
  ['no files', payload({ files: [] }), damaged('the manifest lists no files')],
  ...[-1, 1.5, 2 ** 53, '3', null, true, undefined].map((size) =>
    [`size ${JSON.stringify(size)}`, listing([{ name: 'a', size }]), damaged('a file entry does not fit the data')]),
  ['size 1e400 (Infinity once parsed)', payload('{"files":[{"name":"a","size":1e400}]}', { data: TEN }), damaged('a file entry does not fit the data')],
  ['sizes summing to 2^53', listing([{ name: 'a', size: 2 ** 53 - 1 }, { name: 'b', size: 1 }]), damaged('a file entry does not fit the data')],
  ['sizes summing to 2^53 in halves', listing([{ name: 'a', size: 2 ** 52 }, { name: 'b', size: 2 ** 52 }]), damaged('a file entry does not fit the data')],
  ['sizes one byte past the data', listing([{ name: 'a', size: 6 }, { name: 'b', size: 5 }]), damaged('a file entry does not fit the data')],
  ['sizes that fill the data', listing([{ name: 'a', size: 4 }, { name: 'b', size: 6 }]), [['a', 4], ['b', 6]]],
  ['sizes that leave data over', listing([{ name: 'a', size: 3 }]), [['a', 3]]],
  ...[1, null, true, {}, ['a'], undefined].map((name) =>
    [`name ${JSON.stringify(name)}`, listing([{ name, size: 10 }]), damaged('a file entry has no name')]),
  ['a manifest entry of null', listing([null]), damaged('a file entry has no name')],
  ['names that climb out, are absolute or name a drive',
    named('../../etc/passwd', '..', '', '/etc/shadow', 'C:/Windows/win.ini', 'C:\\boot.ini', 'D:', '\\\\server\\share\\x', '\\\\?\\C:\\x'),
    [['../../etc/passwd', 0], ['..', 0], ['', 0], ['/etc/shadow', 0], ['C:/Windows/win.ini', 0], ['C:\\boot.ini', 0], ['D:', 0],
      ['\\\\server\\share\\x', 0], ['\\\\?\\C:\\x', 0]]],
  ['names with bidirectional and control characters', named('invoice\u202Efdp.exe', 'a\u0000b', '\u202E../x', 'tab\tname'),
    [['invoice\u202Efdp.exe', 0], ['a\u0000b', 0], ['\u202E../x', 0], ['tab\tname', 0]]],
  ['names too long for a file system', named('x'.repeat(300) + '.txt', '日'.repeat(200), 'L'.repeat(70000), ('d'.repeat(200) + '/').repeat(30) + 'deep.txt'),
    [['x'.repeat(300) + '.txt', 0], ['日'.repeat(200), 0], ['L'.repeat(70000), 0], [('d'.repeat(200) + '/').repeat(30) + 'deep.txt', 0]]],
  ['names that hide each other', named('a', 'a/b', 'Readme', 'README', 'caf\u00e9', 'cafe\u0301', 'x/y', 'X'),
    [['a', 0], ['a/b', 0], ['Readme', 0], ['README', 0], ['caf\u00e9', 0], ['cafe\u0301', 0], ['x/y', 0], ['X', 0]]],
  ['names Windows would change or refuse', named('a.txt', 'a.txt.', 'A.txt ', 'CON', 'nul.txt', 'COM1.tar.gz', 'Aux/x', 'x:y', 'a<b>c|d?e*f"g'),
    [['a.txt', 0], ['a.txt.', 0], ['A.txt ', 0], ['CON', 0], ['nul.txt', 0], ['COM1.tar.gz', 0], ['Aux/x', 0], ['x:y', 0], ['a<b>c|d?e*f"g', 0]]],
  // What JSON.parse would build is counted before it builds any of it.
  ['a manifest nested deeper than its entries allow', payload(`{"files":[{"name":"a","size":0}],"x":${'['.repeat(100002)}${']'.repeat(100002)}}`),
    new TooManyFilesError(100000).message],
  ['a manifest of more values than its entries could hold', payload(`{"files":[{"name":"a","size":0}],"x":[${'0,'.repeat(1600000)}0]}`),
    new ManifestTooLargeError().message],
  ['brackets, commas and escapes inside names', named('ends\\', '[{,'.repeat(150000), '"\\"[', '\\'),
    [['ends\\', 0], ['[{,'.repeat(150000), 0], ['"\\"[', 0], ['\\', 0]]]
]

function memoryVerdict (pkg) {
  return openPasswordPackage(pkg, PASSWORD, { maxFiles: 100000 }).then(
    (files) => ({ files: files.map(({ name, bytes }) => ({ name, bytes: Buffer.from(bytes) })) }),
    (err) => ({ refused: err }))
}

async function streamVerdict (pkg) {
  const target = memoryHandle()
  try {
    const files = await pkgStream.openPackage(memoryHandle(pkg), target, PASSWORD, { maxFiles: 100000 })
    const bytes = Buffer.from(target.bytes())
    return { files: files.map(({ name, size, offset }) => ({ name, bytes: bytes.subarray(offset, offset + size) })) }
  } catch (err) {
    assert.equal(target.bytes().length, 0, 'a refused package leaves nothing behind')
    return { refused: err }
  }
}

function assertClearRefusal (err, what) {
  assert.ok(REFUSALS.has(err?.message), `${what}, refused with ${err?.name}: ${err?.message}`)
}

// A name as it is stored in a zip and extracted: relative, "/"-separated,
// every part a real name of at most 255 bytes, nothing hidden.
// eslint-disable-next-line no-control-regex -- the controls are what it matches
const HIDDEN = /[\u0000-\u001f\u007f-\u009f\u061c\u200e\u200f\u2028-\u202e\u2066-\u2069\\]/u
// Windows takes every part as it is: none of the characters it forbids, no
// trailing dot or space, no device name.
const WINDOWS_DEVICE = /^(?:con|prn|aux|nul|com[0-9\u00b9\u00b2\u00b3]|lpt[0-9\u00b9\u00b2\u00b3]|conin\$|conout\$) *(?:\.|$)/i
function assertPlainRelative (name) {
  assert.ok(Buffer.byteLength(name) <= 1024, `${name.slice(0, 40)}…: ${Buffer.byteLength(name)} bytes`)
  for (const part of name.split('/')) {
    assert.ok(part !== '' && !/^[. ]*$/.test(part) && !/^[A-Za-z]:/.test(part) && !HIDDEN.test(part) &&
      Buffer.byteLength(part) <= 255 && !/[<>:"|?*]|[. ]$/.test(part) && !WINDOWS_DEVICE.test(part),
    `${JSON.stringify(name.slice(0, 300))}: part ${JSON.stringify(part.slice(0, 40))}`)
  }
}

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex')

async function filesUnder (dir, root = dir) {
  const out = []
  for (const entry of await readdir(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name)
    if (entry.isDirectory()) out.push(...await filesUnder(path, root))
    else out.push(relative(root, path))
  }
  return out
}

const ZIP_LISTING = `import zipfile,sys,json,hashlib
def listing(path):
    z=zipfile.ZipFile(path); assert z.testzip() is None
    return [[i.filename, hashlib.sha256(z.read(i)).hexdigest()] for i in z.infolist()]
print(json.dumps([listing(p) for p in sys.argv[1:]]))`

// "Save all" of each set of files: the zip reads back in two independent
// readers (one Python run for all of them), every name plain and inside the
// folder, no name hiding another on a case-blind disk, every byte where it
// belongs; bsdtar extracts each entry as named unless `extract` is false. A
// file saved alone is one plain name. sets: [[what, [{ name, bytes }]]];
// returns what failed, one line a set.
async function savesInside (sets, { extract = true } = {}) {
  const failures = []
  const each = async (what, check) => {
    try {
      await check()
    } catch (err) {
      failures.push(`${what}: ${err.message}`)
      return false
    }
    return true
  }
  const dir = await mkdtemp(join(tmpdir(), 'pellvane-hostile-'))
  try {
    const zips = []
    for (const [n, [what, files]] of sets.entries()) {
      await each(what, async () => {
        for (const { name } of files) {
          const alone = baseName(safeEntryName(name))
          assert.ok(alone && !alone.includes('/'), alone)
          assertPlainRelative(alone)
        }
        const names = uniqueEntryNames(files.map((f) => f.name))
        const onDisk = (name) => name.normalize('NFC').toLowerCase()
        const taken = new Set(names.map(onDisk))
        assert.equal(taken.size, names.length, 'no two names alike on a case-blind disk')
        for (const name of names) {
          const parts = name.split('/')
          for (let i = 1; i < parts.length; i++) assert.ok(!taken.has(onDisk(parts.slice(0, i).join('/'))), `${name}: a file is named like its folder`)
        }
        const path = join(dir, `${n}.zip`)
        const zip = zipBlob(files.map((f, i) => ({ name: names[i], blob: new Blob([f.bytes]), crc: crc32(f.bytes) })))
        await writeFile(path, new Uint8Array(await zip.arrayBuffer()))
        zips.push({ what, path, names, expected: names.map((name, i) => [name, sha256(files[i].bytes)]) })
      })
    }
    const listings = JSON.parse(execFileSync('python3', ['-c', ZIP_LISTING, ...zips.map((z) => z.path)],
      { encoding: 'utf8', maxBuffer: 256 * 1024 * 1024 }))
    for (const [n, { what, path, names, expected }] of zips.entries()) {
      await each(what, async () => {
        assert.deepEqual(listings[n], expected)
        for (const [name] of listings[n]) assertPlainRelative(name)
        if (!extract) {
          const listed = execFileSync('bsdtar', ['-tf', path], { encoding: 'utf8', maxBuffer: 256 * 1024 * 1024 })
          assert.deepEqual(listed.split('\n').filter(Boolean), names, 'bsdtar lists every entry as named')
          return
        }
        const out = join(dir, `${n}`)
        await mkdir(out)
        execFileSync('bsdtar', ['-xf', path, '-C', out], { stdio: ['ignore', 'ignore', 'pipe'] })
        // libarchive writes names in Unicode's composed form.
        const nfc = (name) => name.normalize('NFC')
        assert.deepEqual((await filesUnder(out)).map(nfc).sort(), names.map(nfc).sort(), 'bsdtar extracts every entry as named')
        for (const [i, name] of names.entries()) assert.equal(sha256(await readFile(join(out, nfc(name)))), expected[i][1], name)
      })
    }
  } finally {
    await rm(dir, { recursive: true, force: true })
  }
  return failures
}

test('hostile packages either open with every saved path inside its folder, or are refused clearly, by both readers', async () => {
  const opened = []
  const failures = []
  for (const [what, plain, expected] of PACKAGES) {
    try {
      const pkg = await seal(plain)
      const [memory, stream] = await Promise.all([memoryVerdict(pkg), streamVerdict(pkg)])
      if (typeof expected === 'string') {
        assert.equal(memory.refused?.message, expected, 'in memory')
        assert.ok(stream.refused, `the stream reader opened it as ${JSON.stringify(stream.files?.map((f) => f.name))}`)
        assertClearRefusal(stream.refused, 'as a stream')
        continue
      }
      assert.ok(!memory.refused, `in memory, ${memory.refused?.message}`)
      assert.ok(!stream.refused, `as a stream, ${stream.refused?.message}`)
      assert.deepEqual(memory.files.map((f) => [f.name, f.bytes.length]), expected)
      assert.deepEqual(stream.files, memory.files, 'both readers give the same files')
      opened.push([what, memory.files])
    } catch (err) {
      failures.push(`${what}: ${err.message}`)
    }
  }
  failures.push(...await savesInside(opened))
  assert.deepEqual(failures, [])
})

test('a manifest larger than any real one is refused before it is gathered, by both readers, and nothing is kept', async () => {
  // A manifest the writer could have made, padded with white space past the limit.
  const manifest = new Uint8Array(MAX_MANIFEST_BYTES + 1).fill(0x20)
  manifest.set(encoder.encode(JSON.stringify({ files: [{ name: 'a', size: 10 }] })))
  const refusal = new ManifestTooLargeError().message
  assert.equal(refusal, 'This share\'s file list is too large for this page (more than 64 MB) — nothing was kept.')
  const pkg = await seal(payload(manifest, { data: TEN }))
  assert.equal((await memoryVerdict(pkg)).refused?.message, refusal, 'in memory')
  let read = 0
  const source = memoryHandle(pkg)
  const counting = { ...source, read: (into, opts) => { const n = source.read(into, opts); read += n; return n } }
  const target = memoryHandle()
  await assert.rejects(pkgStream.openPackage(counting, target, PASSWORD, { maxFiles: 100000 }), { name: 'ManifestTooLargeError', message: refusal })
  assert.equal(target.bytes().length, 0, 'nothing written')
  assert.ok(read <= 32 + pkgStream.CHUNK, `only the first chunk is read, not ${read} bytes`)

  // What a wrong password decrypts to, random bytes after a length past the
  // limit, is still told as a wrong password (the reader never looks past
  // the first chunk).
  const random = new Uint8Array(MAX_MANIFEST_BYTES + 100)
  for (let at = 0; at < pkgStream.CHUNK; at += 65536) crypto.getRandomValues(random.subarray(at, at + 65536))
  new DataView(random.buffer).setUint32(0, MAX_MANIFEST_BYTES + 1, true)
  const wrong = memoryHandle()
  await assert.rejects(pkgStream.openPackage(memoryHandle(await seal(random)), wrong, PASSWORD, { maxFiles: 100000 }), { name: 'WrongPasswordError' })
  assert.equal(wrong.bytes().length, 0)
})

test('a package of 70,000 files opens in both readers and its zip extracts whole', async () => {
  const names = Array.from({ length: 70000 }, (_, i) => `Box/${i % 7 ? 'f' : 'F'}${i}${i % 3 ? '.txt' : '/..'}`)
  const data = Uint8Array.from({ length: 70000 }, (_, i) => i)
  const pkg = await seal(listing(names.map((name) => ({ name, size: 1 })), data))
  const [memory, stream] = await Promise.all([memoryVerdict(pkg), streamVerdict(pkg)])
  assert.equal(memory.files?.length, 70000, memory.refused?.message)
  assert.deepEqual(stream.files, memory.files)
  // Listed, not extracted: seventy thousand files take minutes on a busy disk.
  assert.deepEqual(await savesInside([['70,000 files', memory.files]], { extract: false }), [])
})

test('the zip refuses sizes its fields cannot hold, rather than wrap them', () => {
  const blob = new Blob([new Uint8Array(3)])
  const one = (size) => [{ name: 'a', blob, crc: 0, size }]
  for (const size of [-1, 1.5, 2 ** 53, NaN, Infinity, '3', null]) {
    assert.throws(() => zipBlob(one(size)), (err) => err instanceof ZipSizeError &&
      err.message === `"a" has an impossible size (${size}) — it cannot go into a zip.`, `size ${size}`)
  }
  const tooLarge = 'These files are too large together for one zip — save them one by one.'
  for (const sizes of [[2 ** 52, 2 ** 52], [2 ** 53 - 1, 0], [Number.MAX_SAFE_INTEGER - 100]]) {
    assert.throws(() => zipBlob(sizes.map((size, i) => ({ name: `f${i}`, blob, crc: 0, size }))),
      { name: 'ZipSizeError', message: tooLarge }, `sizes ${sizes}`)
  }
  assert.throws(() => zipBlob([{ name: 'n'.repeat(65536), blob, crc: 0 }]), { name: 'ZipSizeError' })
  // Past 4 GiB is ZIP64's, not an error.
  assert.ok(zipBlob(one(2 ** 32)).size > 0)
})

test('names that are not strings still make plain entries', async () => {
  const files = [1, null, undefined, {}, ['a', 'b'], 2 ** 53].map((name, i) => ({ name, bytes: Buffer.from([i]) }))
  assert.deepEqual(await savesInside([['names of other types', files]]), [])
})

// eslint-disable-next-line no-control-regex -- the controls are what it matches
const HIDDEN_SHOWN = /[\u0000-\u001f\u007f-\u009f\u061c\u200e\u200f\u2028-\u202e\u2066-\u2069]/u
const HEX = '0123456789abcdef0123456789abcdef01234567'
const BASE32 = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ234567'
const link = (magnet) => `#${encodeURIComponent(magnet)}`

test('a link is taken only when the engine reads one share from it; its name is shown as plain text', async () => {
  const hostileNames = ['<img src=x onerror=alert(1)>', 'invoice\u202Efdp.exe', '../../etc/passwd', 'share.vorkel', 'n'.repeat(100000), '%E2%80%AE', '']
  const taken = [
    [`magnet:?xt=urn:btih:${HEX}`, HEX],
    [`magnet:?xt=urn:btih:${HEX.toUpperCase()}&dn=x&tr=wss%3A%2F%2Ft.example`, HEX],
    [`magnet:?xt=urn:btih:${BASE32}`, '00443214c74254b635cf84653a56d7c675be77df'],
    [`magnet:?dn=first&xt=urn:btih:${HEX}&xt=urn:btmh:1220${'ab'.repeat(32)}`, HEX],
    ...hostileNames.map((name) => [`magnet:?xt=urn:btih:${HEX}&dn=${encodeURIComponent(name)}`, HEX])
  ]
  for (const [magnet, infoHash] of taken) {
    assert.equal(magnetFromHash(link(magnet)), magnet, magnet.slice(0, 120))
    const parsed = await parseTorrent(magnet)
    assert.equal(parsed.infoHash, infoHash, magnet.slice(0, 120))
    const shown = nameFromMagnet(magnet)
    if (shown !== null) assert.doesNotMatch(plainText(shown), HIDDEN_SHOWN)
  }
  for (const name of hostileNames.filter(Boolean)) {
    const magnet = `magnet:?xt=urn:btih:${HEX}&dn=${encodeURIComponent(name)}`
    assert.equal(nameFromMagnet(magnet), name)
  }
  const refused = [
    `magnet:?xt=urn:btih:${HEX.slice(1)}`, // 39 digits: the engine reads it as another hash
    `magnet:?xt=urn:btih:${HEX}0`,
    `magnet:?xt=urn:btih:${HEX.slice(1)}g`,
    `magnet:?xt=urn:btih:%3${HEX.slice(2)}`,
    `magnet:?xt=urn:btih:${BASE32.slice(1)}1`,
    'magnet:?xt=urn:btih:',
    'magnet:?xt=urn:btih:zz',
    `magnet:?xt=urn:btih:${HEX}&xt=urn:btih:${'f'.repeat(40)}`,
    `magnet:?xt=urn:btmh:1220${'ab'.repeat(32)}`,
    `magnet:?xt=URN:BTIH:${HEX}`,
    `MAGNET:?xt=urn:btih:${HEX}`,
    `magnet:?xt=urn:btih:${HEX}&dn=%E0%A4%A`,
    `magnet:?xt=urn:btih:${HEX}&tr=%ZZ`,
    'magnet:?dn=only+a+name',
    `https://evil.example/?xt=urn:btih:${HEX}`
  ]
  for (const magnet of refused) assert.equal(magnetFromHash(link(magnet)), null, magnet)
})
