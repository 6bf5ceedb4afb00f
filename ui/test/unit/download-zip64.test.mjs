// "Save all" zips past the classic format's limits: more than 65,535 entries,
// and data past 4 GiB, checked with two independent readers (Python's
// zipfile and libarchive's bsdtar).
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { createWriteStream, openAsBlob } from 'node:fs'
import { mkdtemp, open, rm } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { Readable } from 'node:stream'
import { pipeline } from 'node:stream/promises'
import { blobCrc32, crc32 } from '../../../web/download/src/crc32.js'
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

// Minutes of disk work: run on purpose, with PELLVANE_LARGE_TESTS=1.
const large = { skip: process.env.PELLVANE_LARGE_TESTS === '1' ? false : 'set PELLVANE_LARGE_TESTS=1 to run' }

test('a zip past 4 GiB keeps its large entry and the entries after it readable', large, async () => {
  await inTemp(async (dir) => {
    // A sparse file: 4 GiB and a bit of zeros that take no disk space.
    const bigPath = join(dir, 'big.bin')
    const bigSize = 4 * 1024 ** 3 + 5
    const file = await open(bigPath, 'w')
    await file.truncate(bigSize)
    await file.close()
    // Node's own Blob of a file past 4 GiB misstates its size; the page's
    // entries carry theirs from the torrent.
    const big = await openAsBlob(bigPath)
    const before = new TextEncoder().encode('before')
    const after = new TextEncoder().encode('after the big one')
    const entries = [
      { name: 'Box/before.txt', blob: new Blob([before]), crc: crc32(before) },
      { name: 'Box/big.bin', blob: big, crc: await blobCrc32(big), size: bigSize },
      { name: 'Box/after.txt', blob: new Blob([after]), crc: crc32(after) }
    ]
    const path = join(dir, 'big.zip')
    await writeBlob(zipBlob(entries), path)
    await rm(bigPath)
    const checked = JSON.parse(execFileSync('python3', ['-c', PYTHON_CHECK, path, 'Box/before.txt', 'Box/after.txt'], { encoding: 'utf8' }))
    assert.equal(checked.count, 3)
    assert.equal(checked.sha['Box/after.txt'], await sha256(after))
    assert.equal(checked.sha['Box/before.txt'], await sha256(before))
    const sizes = execFileSync('python3', ['-c', 'import zipfile,sys; print(zipfile.ZipFile(sys.argv[1]).getinfo("Box/big.bin").file_size)', path], { encoding: 'utf8' })
    assert.equal(Number(sizes), bigSize)
    assert.deepEqual(bsdtarList(path), ['Box/before.txt', 'Box/big.bin', 'Box/after.txt'])
    assert.equal(execFileSync('bsdtar', ['-xOf', path, 'Box/after.txt'], { encoding: 'utf8' }), 'after the big one')
  })
})
