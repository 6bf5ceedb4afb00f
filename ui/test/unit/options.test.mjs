import { test } from 'node:test'
import assert from 'node:assert/strict'
import { EXPIRY_CHOICES, readShareOptions } from '../../src/shared/options.js'

const form = (password = '', expiry = 'never', max = '') => ({
  passwordInput: { value: password },
  expirySelect: { value: expiry },
  maxDownloadsInput: { value: max },
  startBtn: { onclick: null }
})

test('the expiry table', () => {
  assert.deepEqual(EXPIRY_CHOICES.map((c) => [c.value, c.label, c.ms]), [
    ['never', 'Never', null], ['15m', '15 minutes', 900000], ['1h', '1 hour', 3600000],
    ['6h', '6 hours', 21600000], ['24h', '24 hours', 86400000]
  ])
})

test('the form is read when the start button is clicked', async () => {
  const cases = [
    [['', 'never', ''], { password: null, expiresInMs: null, maxDownloads: null }],
    [['  pass word \t', '6h', '3'], { password: 'pass word', expiresInMs: 21600000, maxDownloads: 3 }],
    [['\u00a0 \n', '15m', '2.5'], { password: null, expiresInMs: 900000, maxDownloads: 2 }],
    [['x', '1h', '0'], { password: 'x', expiresInMs: 3600000, maxDownloads: null }],
    [['x', '24h', '-1'], { password: 'x', expiresInMs: 86400000, maxDownloads: null }],
    [['x', 'bogus', ' 007abc'], { password: 'x', expiresInMs: null, maxDownloads: 7 }],
    [['x', '', '+4'], { password: 'x', expiresInMs: null, maxDownloads: 4 }],
    [['x', 'never', 'abc'], { password: 'x', expiresInMs: null, maxDownloads: null }]
  ]
  for (const [fields, expected] of cases) {
    const f = form(...fields)
    const pending = readShareOptions(f)
    f.passwordInput.value = fields[0] // read at click time, not at call time
    f.startBtn.onclick()
    assert.deepEqual(await pending, expected, JSON.stringify(fields))
  }
})

test('a second call replaces the first; later clicks change nothing', async () => {
  const f = form('first')
  let firstDone = false
  readShareOptions(f).then(() => { firstDone = true })
  const second = readShareOptions(f)
  f.startBtn.onclick()
  assert.equal((await second).password, 'first')
  f.passwordInput.value = 'changed'
  f.startBtn.onclick()
  assert.equal((await second).password, 'first')
  await new Promise((resolve) => setTimeout(resolve, 10))
  assert.equal(firstDone, false)
})
