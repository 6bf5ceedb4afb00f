// "Save all" zips past the classic format's limit of 65,535 entries, checked
// with two independent readers (Python's zipfile and libarchive's bsdtar).
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { createWriteStream } from 'node:fs'
import { mkdtemp, rm } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { Readable } from 'node:stream'
import { pipeline } from 'node:stream/promises'
import { crc32 } from '../../../web/download/src/crc32.js'
import { zipBlob } from '../../../web/download/src/zip.js'

const PYTHON_CHECK = `import zipfile,sys,json,hashlib
z=zipfile.ZipFile(sys.argv[1]); assert z.testzip() is None
names=z.namelist(); picks=[n for n in sys.argv[2:]]
print(json.dumps({"count": len(names), "sha": {n: hashlib.sha256(z.read(n)).hexdigest() for n in picks}, "sizes": {n: z.getinfo(n).file_size for n in picks}}))`

const sha256 = async (bytes) => Buffer.from(await crypto.subtle.digest('SHA-256', bytes)).toString('hex')

async function writeBlob (blob, path) {
  await pipeline(Readable.fromWeb(blob.stream()), createWriteStream(path))
}

function bsdtarList (path) {
  return execFileSync('bsdtar', ['-tf', path], { encoding: 'utf8', maxBuffer: 64 * 1024 * 1024 }).split('\n').filter(Boolean)
}

async function inTemp (fn) {
  const dir = await mkdtemp(join(tmpdir(), 'pellvane-zip64-'))
  try {
    return await fn(dir)
  } finally {
    await rm(dir, { recursive: true, force: true })
  }
}

test('a zip of more than 65,535 entries lists every one of them', async () => {
  await inTemp(async (dir) => {
    const count = 70000
    const entries = Array.from({ length: count }, (_, i) => {
      const bytes = new TextEncoder().encode(`file ${i}`)
      return { name: `Folder/f${i}.txt`, blob: new Blob([bytes]), crc: crc32(bytes) }
    })
    const path = join(dir, 'many.zip')
    await writeBlob(zipBlob(entries), path)
    const checked = JSON.parse(execFileSync('python3', ['-c', PYTHON_CHECK, path, 'Folder/f0.txt', 'Folder/f69999.txt'], { encoding: 'utf8' }))
    assert.equal(checked.count, count)
    assert.equal(checked.sha['Folder/f69999.txt'], await sha256(new TextEncoder().encode('file 69999')))
    const listed = bsdtarList(path)
    assert.equal(listed.length, count)
    assert.equal(listed[count - 1], 'Folder/f69999.txt')
  })
})
