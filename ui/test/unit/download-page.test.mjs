import { test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { mkdtemp, rm, writeFile } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { makeZip, safeEntryName } from '../../../web/download/src/zip.js'
import { formatBytes, magnetFromHash } from '../../../web/download/src/util.js'
import { buildShareLink } from '../../src/shared/format.js'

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
    await writeFile(path, new Uint8Array(await makeZip(files).arrayBuffer()))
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
