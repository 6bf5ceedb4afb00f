import { test } from 'node:test'
import assert from 'node:assert/strict'
import { errorText, failureText, percentOf, progressText, runUpdateGate } from '../../src/main/update-gate.js'

const tick = () => new Promise((resolve) => setImmediate(resolve))

// The three gate elements as the page has them at load.
function gateDocument () {
  const elements = {
    updateGate: { hidden: true },
    updateGateMessage: { textContent: 'A new version is available.' },
    updateGateBtn: { textContent: 'Update Now', disabled: false, onclick: null }
  }
  return { elements, getElementById: (id) => elements[id] }
}

// A shell whose answers the test hands out one call at a time.
function scriptedShell (checkAnswer) {
  const calls = []
  const invoke = (command, args, onMessage) => {
    const call = { command, args, onMessage }
    calls.push(call)
    if (command === 'update_check') return checkAnswer()
    return new Promise((resolve, reject) => Object.assign(call, { resolve, reject }))
  }
  return { calls, invoke, last: (command) => calls.filter((c) => c.command === command).at(-1) }
}

const PENDING = { rid: 7, currentVersion: '0.1.2', version: '0.1.3', date: null, body: null, rawJson: {} }

test('percentages round to the nearest whole number, halves up', () => {
  const cases = [
    [0, 100, 0], [1, 200, 1], [1, 3, 33], [2, 3, 67], [1, 8, 13], [29, 200, 15], [57, 200, 29],
    [99, 200, 50], [199, 200, 100], [1, 1000, 0], [5, 1000, 1], [3, 2, 150], [1234567, 3000000, 41]
  ]
  for (const [received, total, percent] of cases) {
    assert.equal(percentOf(received, total), percent, `${received}/${total}`)
  }
  assert.equal(progressText(29, 200), 'Downloading… 15%')
  assert.equal(progressText(4096, 0), 'Downloading…')
})

test('the error text is its message when it has one, else the error itself', () => {
  assert.equal(errorText('The signature verification failed'), 'The signature verification failed')
  assert.equal(errorText(new Error('boom')), 'boom')
  assert.equal(errorText({ message: '' }), '')
  assert.equal(failureText('Download request failed with status: 404'),
    'Update failed: Download request failed with status: 404. Check your connection and try again.')
})

test('a failed check or no update completes the gate at once and shows nothing', async () => {
  // eslint-disable-next-line prefer-promise-reject-errors -- the shell may reject with a bare text
  for (const answer of [() => Promise.reject('offline'), () => Promise.resolve(null), () => { throw new Error('sync') }]) {
    const doc = gateDocument()
    const shell = scriptedShell(answer)
    await runUpdateGate({ invoke: shell.invoke, doc })
    assert.deepEqual(shell.calls.map((c) => c.command), ['update_check'])
    assert.equal(doc.elements.updateGate.hidden, true)
    assert.equal(doc.elements.updateGateMessage.textContent, 'A new version is available.')
  }
})

test('an update shows the gate, which never completes; download, install and restart', async () => {
  const doc = gateDocument()
  const { updateGate, updateGateMessage: message, updateGateBtn: button } = doc.elements
  const shell = scriptedShell(() => Promise.resolve(PENDING))
  let completed = false
  runUpdateGate({ invoke: shell.invoke, doc }).then(() => { completed = true })
  await tick()
  assert.equal(updateGate.hidden, false)
  assert.equal(message.textContent, 'Version 0.1.3 is available. You need to update before you can keep using Pellvane.')
  assert.equal(button.textContent, 'Update Now')

  button.onclick()
  const download = shell.last('update_download_and_install')
  assert.deepEqual(download.args, { rid: 7 })
  assert.equal(button.disabled, true)
  assert.equal(button.textContent, 'Downloading…')
  assert.match(message.textContent, /^Version 0\.1\.3/, 'the message changes with the first chunk only')

  const texts = []
  const send = (m) => { download.onMessage(m); texts.push(message.textContent) }
  send({ event: 'Started', data: { contentLength: 200 } })
  send({ event: 'Progress', data: { chunkLength: 29 } })
  send({ event: 'Progress', data: { chunkLength: 70 } })
  send({ event: 'Progress', data: { chunkLength: 101 } })
  send({ event: 'Finished' })
  assert.deepEqual(texts.slice(1), ['Downloading… 15%', 'Downloading… 50%', 'Downloading… 100%', 'Installing…'])

  assert.equal(shell.last('app_restart'), undefined, 'no restart before the install completed')
  download.resolve(null)
  await tick()
  assert.deepEqual(shell.last('app_restart').args, {})
  assert.equal(completed, false)
})

test('without Content-Length the text stays "Downloading…"; a failure offers Retry, which starts afresh', async () => {
  const doc = gateDocument()
  const { updateGateMessage: message, updateGateBtn: button } = doc.elements
  const shell = scriptedShell(() => Promise.resolve(PENDING))
  runUpdateGate({ invoke: shell.invoke, doc })
  await tick()

  button.onclick()
  const first = shell.last('update_download_and_install')
  first.onMessage({ event: 'Started', data: { contentLength: null } })
  first.onMessage({ event: 'Progress', data: { chunkLength: 10 } })
  assert.equal(message.textContent, 'Downloading…')
  first.onMessage({ event: 'Progress', data: { chunkLength: 10 } })
  assert.equal(message.textContent, 'Downloading…')
  first.reject('The signature was created with a different key than the one provided')
  await tick()
  assert.equal(message.textContent,
    'Update failed: The signature was created with a different key than the one provided. Check your connection and try again.')
  assert.equal(button.disabled, false)
  assert.equal(button.textContent, 'Retry')

  // Retry: a fresh download of the same update, counters back at zero.
  button.onclick()
  const second = shell.last('update_download_and_install')
  assert.notEqual(second, first)
  assert.deepEqual(second.args, { rid: 7 })
  assert.equal(button.disabled, true)
  assert.equal(button.textContent, 'Downloading…')
  second.onMessage({ event: 'Started', data: { contentLength: 40 } })
  second.onMessage({ event: 'Progress', data: { chunkLength: 10 } })
  assert.equal(message.textContent, 'Downloading… 25%')

  // A failing restart reads the same way; an Error shows its message.
  second.resolve(null)
  await tick()
  shell.last('app_restart').reject(new Error('restart refused'))
  await tick()
  assert.equal(message.textContent, 'Update failed: restart refused. Check your connection and try again.')
  assert.equal(button.textContent, 'Retry')
  assert.equal(button.disabled, false)
})
