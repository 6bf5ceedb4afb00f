import { test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { mkdtemp, rm, writeFile } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { safeEntryName, uniqueEntryNames } from '../../../web/download/src/entry-names.js'
import { zipBlob } from '../../../web/download/src/zip.js'
import { crc32 } from '../../../web/download/src/crc32.js'
import { MAX_LISTED_FILES, formatBytes, magnetFromHash, plainText } from '../../../web/download/src/util.js'
import { buildShareLink } from '../../src/shared/format.js'
import { PACKAGE_MAGIC, TooManyFilesError, derivePackageKey, openPasswordPackage } from '../../src/shared/package.js'

test('the download page reads back exactly the magnet URI of a share link', () => {
  const magnet = 'magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567&dn=My+file%20%C3%A9&tr=wss%3A%2F%2Ft.example'
  const link = buildShareLink(magnet)
  assert.equal(magnetFromHash(link.slice(link.indexOf('#'))), magnet)
  for (const bad of ['', '#', '#%E0%A4%A', '#https%3A%2F%2Fevil.example', '#magnet%3A%3Fdn%3Dx']) {
    assert.equal(magnetFromHash(bad), null, bad)
  }
})

test('zip entry names never climb out of the target folder', () => {
  const cases = [
    ['Holiday/a.jpg', 'Holiday/a.jpg'], ['../../etc/passwd', 'etc/passwd'], ['/abs/x', 'abs/x'],
    ['a\\..\\b', 'a/b'], ['./x/./y', 'x/y'], ['..', 'file'], ['tab\tname', 'tabname']
  ]
  for (const [name, safe] of cases) assert.equal(safeEntryName(name), safe, name)
})

// What a hostile sender can put into a name, and what the page shows and saves.
const HOSTILE_NAMES = [
  // bidirectional controls: "invoice<RLO>fdp.exe" would read "invoiceexe.pdf"
  ['invoice\u202Efdp.exe', 'invoicefdp.exe'],
  ['a\u202Ab\u202Bc\u202Cd\u202De', 'abcde'],
  ['x\u2066y\u2067z\u2068w\u2069.txt', 'xyzw.txt'],
  ['\u200Eleft\u200Fright\u061C.txt', 'leftright.txt'],
  ['Folder\u202E/\u202Dnotes.txt', 'Folder/notes.txt'],
  ['line\u2028break\u2029.txt', 'linebreak.txt'],
  ['bell\u0007del\u007Fc1\u0085\u009B.txt', 'belldelc1.txt'],
  // absolute and drive prefixes
  ['/etc/passwd', 'etc/passwd'],
  ['\\Windows\\win.ini', 'Windows/win.ini'],
  ['//server/share/x.txt', 'server/share/x.txt'],
  ['\\\\server\\share\\x.txt', 'server/share/x.txt'],
  ['C:', 'file'],
  ['C:\\Windows\\System32\\evil.dll', 'Windows/System32/evil.dll'],
  ['c:/Users/x.txt', 'Users/x.txt'],
  ['D:relative.txt', 'relative.txt'],
  ['/C:/x.txt', 'x.txt'],
  ['Folder/C:stream.txt', 'Folder/stream.txt'],
  ['\\\\?\\C:\\x.txt', 'x.txt'],
  ['\\\\.\\C:\\x.txt', 'x.txt'],
  // parent components, also once the hidden characters are gone or Windows trims them
  ['../../.ssh/authorized_keys', '.ssh/authorized_keys'],
  ['a/../../b.txt', 'a/b.txt'],
  ['..\\..\\x.txt', 'x.txt'],
  ['.\u202E./x.txt', 'x.txt'],
  ['.. /. ./.../x.txt', 'x.txt'],
  ['Holiday/..\u200E/x.txt', 'Holiday/x.txt'],
  // harmless names stay as they are
  ['Holiday/Älg 日本 עברית.txt', 'Holiday/Älg 日本 עברית.txt'],
  ['.hidden/..name', '.hidden/..name'],
  ['12.30 notes.txt', '12.30 notes.txt'],
  ['family 👨\u200D👩\u200D👧.jpg', 'family 👨\u200D👩\u200D👧.jpg']
]

test('hostile names lose their bidirectional controls, prefixes and parent components', () => {
  for (const [name, safe] of HOSTILE_NAMES) {
    const got = safeEntryName(name)
    assert.equal(got, safe, JSON.stringify(name))
    // eslint-disable-next-line no-control-regex -- no control may be left
    assert.doesNotMatch(got, /[\u0000-\u001f\u007f-\u009f\u061c\u200e\u200f\u2028-\u202e\u2066-\u2069\\]/u)
    assert.ok(got.split('/').every((part) => part !== '' && !/^[. ]*$/.test(part) && !/^[A-Za-z]:/.test(part)), got)
  }
})

test('shown texts keep their words but lose every bidirectional and control character', () => {
  const cases = [
    ['Photos \u202Egpj.exe', 'Photos gpj.exe'],
    ['\u2067שלום\u2069 and \u200Fhello', 'שלום and hello'],
    ['tab\there\nnewline', 'tabherenewline'],
    ['C:\\kept\\as text', 'C:\\kept\\as text']
  ]
  for (const [text, shown] of cases) assert.equal(plainText(text), shown, JSON.stringify(text))
})

// A package whose manifest lists `count` empty files, sealed like the writer does.
async function packageListing (count, password) {
  const manifest = new TextEncoder().encode(JSON.stringify({
    files: Array.from({ length: count }, (_, i) => ({ name: `f${i}`, type: 'application/octet-stream', size: 0 }))
  }))
  const payload = new Uint8Array(4 + manifest.length)
  new DataView(payload.buffer).setUint32(0, manifest.length, true)
  payload.set(manifest, 4)
  const salt = crypto.getRandomValues(new Uint8Array(16))
  const iv = crypto.getRandomValues(new Uint8Array(12))
  const key = await derivePackageKey(password, salt, 'encrypt')
  const sealed = new Uint8Array(await crypto.subtle.encrypt({ name: 'AES-GCM', iv }, key, payload))
  const pkg = new Uint8Array(32 + sealed.length)
  pkg.set(PACKAGE_MAGIC, 0)
  pkg.set(salt, 4)
  pkg.set(iv, 20)
  pkg.set(sealed, 32)
  return pkg
}

test('a package listing more files than the page can show is refused before it is walked', async () => {
  await assert.rejects(openPasswordPackage(await packageListing(MAX_LISTED_FILES + 1, 'pw'), 'pw', { maxFiles: MAX_LISTED_FILES }), (err) => {
    assert.ok(err instanceof TooManyFilesError)
    assert.equal(err.message, 'This share holds more than 100,000 files — too many for this page to show.')
    return true
  })
  const opened = await openPasswordPackage(await packageListing(MAX_LISTED_FILES, 'pw'), 'pw', { maxFiles: MAX_LISTED_FILES })
  assert.equal(opened.length, MAX_LISTED_FILES)
})

test('"Save all" archives open in an independent reader with the right bytes', async () => {
  const files = [
    { name: 'Holiday/a.txt', bytes: new TextEncoder().encode('hello') },
    { name: 'Holiday/empty', bytes: new Uint8Array(0) },
    { name: 'Holiday/日本.bin', bytes: new Uint8Array(70000).map((_, i) => i * 31) },
    { name: 'Holiday/a.txt', bytes: new TextEncoder().encode('twin') }
  ]
  const dir = await mkdtemp(join(tmpdir(), 'pellvane-zip-'))
  try {
    const path = join(dir, 'all.zip')
    const names = uniqueEntryNames(files.map((f) => f.name))
    const zip = zipBlob(files.map((f, i) => ({ name: names[i], blob: new Blob([f.bytes]), crc: crc32(f.bytes) })))
    await writeFile(path, new Uint8Array(await zip.arrayBuffer()))
    const script = `import zipfile,sys,json,hashlib
z=zipfile.ZipFile(sys.argv[1]); assert z.testzip() is None
print(json.dumps([[i.filename, hashlib.sha256(z.read(i)).hexdigest()] for i in z.infolist()]))`
    const listed = JSON.parse(execFileSync('python3', ['-c', script, path], { encoding: 'utf8' }))
    const sha = async (b) => Buffer.from(await crypto.subtle.digest('SHA-256', b)).toString('hex')
    assert.deepEqual(listed, [
      ['Holiday/a.txt', await sha(files[0].bytes)],
      ['Holiday/empty', await sha(files[1].bytes)],
      ['Holiday/日本.bin', await sha(files[2].bytes)],
      ['Holiday/a.txt (2)', await sha(files[3].bytes)]
    ])
  } finally {
    await rm(dir, { recursive: true, force: true })
  }
})

test('sizes read naturally', () => {
  assert.deepEqual([0, 1023, 1024, 1536, 10 * 1024 * 1024, 5 * 1024 ** 3].map(formatBytes),
    ['0 B', '1023 B', '1.0 KB', '1.5 KB', '10 MB', '5.0 GB'])
})
