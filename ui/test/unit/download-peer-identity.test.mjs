// The download page names its browser and system to the sender.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { EventEmitter } from 'node:events'
import { announceIdentity, identityText } from '../../../web/download/src/peer-identity.js'

test('browser and system from the client hints, else from the user agent', () => {
  const chromeBrands = [{ brand: 'Not=A?Brand', version: '24' }, { brand: 'Chromium', version: '141' }, { brand: 'Google Chrome', version: '141' }]
  const cases = [
    [{ userAgentData: { brands: chromeBrands, platform: 'Android' } }, 'Chrome 141 on Android'],
    [{ userAgentData: { brands: [{ brand: 'Microsoft Edge', version: '140' }, { brand: 'Chromium', version: '140' }], platform: 'Windows' } }, 'Edge 140 on Windows'],
    [{ userAgentData: { brands: [{ brand: 'Chromium', version: '139' }, { brand: 'Not)A;Brand', version: '8' }], platform: 'Linux' } }, 'Chromium 139 on Linux'],
    [{ userAgentData: { brands: [{ brand: 'Google Chrome', version: '141' }], platform: 'Chrome OS' } }, 'Chrome 141 on ChromeOS'],
    [{ userAgentData: { brands: [{ brand: 'Opera', version: '120' }, { brand: 'Chromium', version: '136' }], platform: '' } }, 'Opera 120'],
    // No usable hints: the user agent text.
    [{ userAgentData: { brands: [], platform: 'macOS' }, userAgent: 'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.4 Safari/605.1.15' }, 'Safari 18 on macOS'],
    [{ userAgent: 'Mozilla/5.0 (iPhone; CPU iPhone OS 18_4 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.4 Mobile/15E148 Safari/604.1' }, 'Safari 18 on iOS'],
    [{ userAgent: 'Mozilla/5.0 (iPhone; CPU iPhone OS 18_4 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) CriOS/141.0.7390.41 Mobile/15E148 Safari/604.1' }, 'Chrome 141 on iOS'],
    [{ userAgent: 'Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:140.0) Gecko/20100101 Firefox/140.0' }, 'Firefox 140 on Windows'],
    [{ userAgent: 'Mozilla/5.0 (Android 15; Mobile; rv:141.0) Gecko/141.0 Firefox/141.0' }, 'Firefox 141 on Android'],
    [{ userAgent: 'Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0' }, 'Firefox 128 on Linux'],
    [{ userAgent: 'Mozilla/5.0 (Linux; Android 14; SM-S918B) AppleWebKit/537.36 (KHTML, like Gecko) SamsungBrowser/27.0 Chrome/125.0.0.0 Mobile Safari/537.36' }, 'Samsung Internet 27 on Android'],
    [{ userAgent: 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/141.0.0.0 Safari/537.36 Edg/141.0.0.0' }, 'Edge 141 on Windows'],
    [{ userAgent: 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/141.0.0.0 Safari/537.36 OPR/125.0.0.0' }, 'Opera 125 on Windows'],
    [{ userAgent: 'Mozilla/5.0 (X11; CrOS x86_64 16181.61.0) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/141.0.0.0 Safari/537.36' }, 'Chrome 141 on ChromeOS'],
    [{ userAgent: 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) HeadlessChrome/141.0.0.0 Safari/537.36' }, 'Chrome 141 on Linux'],
    [{ userAgent: 'curl/8.5.0' }, ''],
    [{ userAgent: 'Mozilla/5.0 (X11; Linux x86_64) Something/1.0' }, 'Linux']
  ]
  for (const [nav, expected] of cases) assert.equal(identityText(nav), expected, JSON.stringify(nav))
})

test('every wire of the torrent carries the text in its extended handshake', () => {
  const torrent = new EventEmitter()
  announceIdentity(torrent, 'Firefox 140 on Windows')
  const wires = [{ extendedHandshake: {} }, { extendedHandshake: { other: 1 } }]
  for (const wire of wires) torrent.emit('wire', wire)
  assert.deepEqual(wires.map((w) => w.extendedHandshake), [{ v: 'Firefox 140 on Windows' }, { other: 1, v: 'Firefox 140 on Windows' }])
  const silent = new EventEmitter()
  announceIdentity(silent, '')
  assert.equal(silent.listenerCount('wire'), 0)
})
