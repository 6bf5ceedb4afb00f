import { test } from 'node:test'
import assert from 'node:assert/strict'
import { announceList } from 'create-torrent'
import { base64ToBytes, buildShareLink, formatRemaining, hasAllPieces } from '../../src/shared/format.js'
import { DOWNLOAD_PAGE_BASE, WEBSOCKET_TRACKERS } from '../../src/shared/config.js'

test('formatRemaining rounds up to whole seconds and pads minutes and seconds', () => {
  const cases = [
    [900000, '15:00'], [3600000, '1:00:00'], [21600000, '6:00:00'], [86400000, '24:00:00'],
    [59001, '01:00'], [1, '00:01'], [899001, '15:00'], [899000, '14:59'], [61000, '01:01'],
    [3599999, '1:00:00'], [3601000, '1:00:01'], [360000000, '100:00:00'],
    [0, '00:00'], [-5000, '00:00']
  ]
  for (const [ms, text] of cases) assert.equal(formatRemaining(ms), text, `${ms} ms`)
})

test('buildShareLink encodes every character but letters, digits and the nine marks', () => {
  const magnet = "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567&dn=My+file%20%C3%A9.txt&tr=wss%3A%2F%2Fx.example -_.!~*'()"
  const link = buildShareLink(magnet)
  assert.equal(link,
    `${DOWNLOAD_PAGE_BASE}/#magnet%3A%3Fxt%3Durn%3Abtih%3A0123456789abcdef0123456789abcdef01234567` +
    "%26dn%3DMy%2Bfile%2520%25C3%25A9.txt%26tr%3Dwss%253A%252F%252Fx.example%20-_.!~*'()")
  assert.equal(decodeURIComponent(link.slice(link.indexOf('#') + 1)), magnet, 'one decoding gives the magnet URI back')
  assert.match(DOWNLOAD_PAGE_BASE, /^https:\/\/[^/]+(\/.*[^/])?$/)
})

test('hasAllPieces needs every index below the count', () => {
  const wire = (have) => ({ peerPieces: { get: (i) => have.includes(i) } })
  assert.equal(hasAllPieces(wire([]), 0), true)
  assert.equal(hasAllPieces(wire([0, 1, 2]), 3), true)
  assert.equal(hasAllPieces(wire([0, 2]), 3), false)
  assert.equal(hasAllPieces(wire([1, 2, 3]), 3), false)
  assert.equal(hasAllPieces(wire([0]), 1), true)
})

test('base64ToBytes decodes standard base64 and refuses garbage', () => {
  const bytes = new Uint8Array([0, 1, 2, 250, 251, 252, 253, 254, 255])
  assert.deepEqual(base64ToBytes(Buffer.from(bytes).toString('base64')), bytes)
  assert.deepEqual(base64ToBytes(''), new Uint8Array(0))
  assert.throws(() => base64ToBytes('@@not base64@@'))
})

test('the download page announces to the engine\'s default WebSocket trackers', () => {
  const wss = announceList.flat().filter((u) => u.startsWith('wss:'))
  assert.deepEqual(WEBSOCKET_TRACKERS, wss)
})
