// The download page's parts for keeping a share between visits: how long a
// kept share stays, which folder a link's share is kept under, the info
// dictionary it keeps and the pieces each file needs.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { createHash } from 'node:crypto'
import parseTorrent from 'parse-torrent'
import { KEEP_MS, keptShareExpired } from '../../../web/download/src/private-files.js'
import { keptInfo, pieceRange, torrentFileOf } from '../../../web/download/src/torrent-parts.js'
import { infoHashOf } from '../../../web/download/src/util.js'

test('a kept share goes once saved, after a week without a visit, or without a note', () => {
  const now = 1_800_000_000_000
  const cases = [
    [{ at: now - 1000 }, false, 'opened a moment ago'],
    [{ at: now - KEEP_MS + 1000 }, false, 'opened just under a week ago'],
    [{ at: now - KEEP_MS - 1 }, true, 'opened over a week ago'],
    [{ at: now - 1000, saved: true }, true, 'saved'],
    [{ at: now + KEEP_MS + 1 }, true, 'noted far in the future (a clock set wrong)'],
    [{ at: 'yesterday' }, true, 'no time'],
    [{}, true, 'an empty note'],
    [null, true, 'no note']
  ]
  for (const [note, expired, what] of cases) assert.equal(keptShareExpired(note, now), expired, what)
})

function base32 (hex) {
  let bits = ''
  for (const digit of hex) bits += parseInt(digit, 16).toString(2).padStart(4, '0')
  return bits.match(/.{5}/g).map((b) => 'ABCDEFGHIJKLMNOPQRSTUVWXYZ234567'[parseInt(b, 2)]).join('')
}

test('a link\'s share is kept under its info-hash, however the link writes it', () => {
  const hash = createHash('sha1').update('share').digest('hex')
  for (const topic of [hash, hash.toUpperCase(), base32(hash), base32(hash).toLowerCase()]) {
    assert.equal(infoHashOf(`magnet:?xt=urn:btih:${topic}&dn=x&tr=wss%3A%2F%2Ft`), hash, topic)
  }
  assert.equal(infoHashOf(`magnet:?dn=x&xt=urn:btih:${hash}`), hash)
})

test('the kept info dictionary is used only when it is the share\'s, and the engine reads it back as the same share', async () => {
  const info = Buffer.from('d6:lengthi40000e4:name5:a.bin12:piece lengthi16384e6:pieces60:' + 'x'.repeat(60) + 'e')
  const hash = createHash('sha1').update(info).digest('hex')
  assert.deepEqual(await keptInfo(new Uint8Array(info), hash), new Uint8Array(info))
  const damaged = Buffer.from(info)
  damaged[20] ^= 1
  for (const [bytes, what] of [[damaged, 'damaged'], [Buffer.alloc(0), 'empty'], [null, 'missing']]) {
    assert.equal(await keptInfo(bytes && new Uint8Array(bytes), hash), null, what)
  }
  const parsed = await parseTorrent(torrentFileOf(new Uint8Array(info)))
  assert.equal(parsed.infoHash, hash)
  assert.equal(parsed.length, 40000)
  assert.equal(parsed.pieces.length, 3)
})

test('a file needs the pieces from the one holding its first byte to the one holding its last', () => {
  const torrent = { pieceLength: 100 }
  const cases = [
    [{ offset: 0, length: 100 }, [0, 0], 'exactly the first piece'],
    [{ offset: 0, length: 101 }, [0, 1], 'one byte into the second'],
    [{ offset: 99, length: 2 }, [0, 1], 'across a boundary'],
    [{ offset: 100, length: 100 }, [1, 1], 'exactly the second piece'],
    [{ offset: 250, length: 1 }, [2, 2], 'one byte'],
    [{ offset: 300, length: 0 }, [1, 0], 'empty: none at all']
  ]
  for (const [file, range, what] of cases) assert.deepEqual(pieceRange(torrent, file), range, what)
})
