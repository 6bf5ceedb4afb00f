// The update check and the gate in the real program, against a real HTTPS
// server on 127.0.0.1 with a certificate authority made for this run. The
// program is the test build of tests/program/update_e2e.cmake: the same shell with
// a loopback endpoint, a key of this build tree and that authority.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { Program, waitUntil } from './support/program.mjs'
import { startXvfb } from './support/xvfb.mjs'
import {
  e2eConfig, latch, makeCertificates, makeDummyDeb, makeKeyPair, sign, startUpdateServer
} from './update_fixtures.mjs'

const config = e2eConfig()
const scratch = mkdtempSync(join(tmpdir(), 'pellvane-update-gate-'))
const DIFFERENT_KEY = 'Update failed: The signature was created with a different key than the one provided. Check your connection and try again.'
let x
let certs
let server
let deb
let otherKeySignature

const gateState = `(() => {
  const gate = document.getElementById('updateGate')
  const button = document.getElementById('updateGateBtn')
  return {
    shown: !gate.hidden && getComputedStyle(gate).display !== 'none',
    message: document.getElementById('updateGateMessage').textContent,
    button: button.textContent,
    disabled: button.disabled,
    wired: typeof document.getElementById('dropzone').onclick === 'function'
  }
})()`

async function serve (cert) {
  await server?.stop()
  server = await startUpdateServer({ port: config.port, ...cert })
  return server
}

function manifest (version, signature = otherKeySignature, path = '/download/update.deb') {
  return {
    version,
    notes: 'Test release',
    pub_date: '2024-05-01T12:00:00Z',
    platforms: { 'linux-x86_64': { url: `https://127.0.0.1:${config.port}${path}`, signature } }
  }
}

async function startProgram (options = {}) {
  const program = await Program.start({ display: x.display, program: config.program, ...options })
  const page = await program.attach('pellvane://app/index.html')
  return { program, page }
}

// What the gate shows once `ready` holds for it.
function gateWhen (page, ready, what) {
  return waitUntil(async () => {
    const state = await page.evaluate(gateState)
    return ready(state) ? state : null
  }, { what })
}

// Starts the program, waits until its gate has decided, and returns what the
// page shows then.
async function gateOutcome () {
  const { program, page } = await startProgram()
  try {
    return await gateWhen(page, (state) => state.shown || state.wired, 'the update gate to decide')
  } finally {
    page.close()
    await program.stop()
  }
}

before(async () => {
  x = await startXvfb()
  certs = makeCertificates(join(scratch, 'pki'))
  writeFileSync(config.caFile, certs.caPem)
  deb = makeDummyDeb(scratch, '0.1.3')
  const other = makeKeyPair(scratch, 'other')
  otherKeySignature = sign(deb, other.key)
})

after(async () => {
  await server?.stop()
  await x?.stop()
  rmSync(scratch, { recursive: true, force: true })
})

test('204: no gate, the main page is wired; the check asks with the updater\'s headers', async () => {
  await serve(certs.good)
  server.state.routes.set('/updates/latest.json', { status: 204 })
  const state = await gateOutcome()
  assert.equal(state.shown, false)
  assert.equal(state.wired, true)
  const [check, ...more] = server.checks()
  assert.equal(more.length, 0, 'one check per program start')
  assert.equal(check.method, 'GET')
  assert.equal(check.headers.accept, 'application/json')
  assert.equal(check.headers['user-agent'], 'Pellvane-updater/0.1.2')
})

test('a failed check never blocks: 500, an equal or lower version, no matching platform, silence, no server', async () => {
  await serve(certs.good)
  const onlyWindows = manifest('0.1.3')
  onlyWindows.platforms = { 'windows-x86_64': onlyWindows.platforms['linux-x86_64'] }
  const cases = [
    ['500', { status: 500, json: { error: 'down' } }],
    ['equal version', { json: manifest('0.1.2') }],
    ['lower version', { json: manifest('0.1.1') }],
    ['no matching platform', { json: onlyWindows }],
    ['bad pub_date', { json: { ...manifest('0.1.3'), pub_date: 'yesterday' } }],
    ['not JSON', { text: 'this is not JSON' }],
    // The test program gives up on a silent server after a few seconds.
    ['a server that never answers', { hang: true }]
  ]
  for (const [name, answer] of cases) {
    server.state.routes.set('/updates/latest.json', answer)
    const before = server.checks().length
    const state = await gateOutcome()
    assert.equal(state.shown, false, name)
    assert.equal(state.wired, true, name)
    assert.equal(server.checks().length, before + 1, `${name}: the program asked`)
  }
  await server.stop()
  server = null
  const state = await gateOutcome()
  assert.deepEqual([state.shown, state.wired], [false, true], 'no server')
})

test('a certificate that does not verify is refused: unknown authority, another host name', async () => {
  for (const [name, cert] of [['unknown authority', certs.untrusted], ['another host name', certs.wrongName]]) {
    await serve(cert)
    server.state.routes.set('/updates/latest.json', { json: manifest('0.1.3') })
    const state = await gateOutcome()
    assert.equal(state.shown, false, name)
    assert.equal(state.wired, true, name)
    assert.equal(server.checks().length, 0, `${name}: no request got through`)
    assert.ok(server.state.tlsErrors > 0, `${name}: the handshake was refused`)
  }
})

test('0.1.3: the gate names it and holds the page; share windows work; downloads fail with Retry', async () => {
  await serve(certs.good)
  server.state.routes.set('/updates/latest.json', { json: manifest('0.1.3') })
  const { program, page } = await startProgram()
  try {
    const shown = await gateWhen(page, (state) => state.shown, 'the gate')
    assert.deepEqual(shown, {
      shown: true,
      message: 'Version 0.1.3 is available. You need to update before you can keep using Pellvane.',
      button: 'Update Now',
      disabled: false,
      wired: false
    })

    // A share window opened by a later launch while the gate is up.
    const file = join(scratch, 'shared.txt')
    writeFileSync(file, 'shared while the gate is up\n')
    const later = await Program.start({ display: x.display, program: config.program, args: ['--share', file], runtimeDir: program.runtimeDir })
    assert.deepEqual(await later.exited, { code: 0, signal: null })
    await later.stop()
    const share = await program.attach('pellvane://app/share.html')
    try {
      const state = await waitUntil(() => share.evaluate(`(() => {
        const name = document.getElementById('optFileName')
        return name && name.textContent !== 'Preparing share…' ? {
          name: name.textContent,
          options: !document.getElementById('optionsView').hidden,
          gate: document.getElementById('updateGate') !== null
        } : null
      })()`), { what: 'the share page' })
      assert.deepEqual(state, { name: 'shared.txt', options: true, gate: false })
      const expanded = await share.evaluate(`window.pellvane.invoke('expand_paths', { paths: [${JSON.stringify(file)}] })`)
      assert.deepEqual(expanded, [{ path: file, name: 'shared.txt', size: 'shared while the gate is up\n'.length }])
      assert.equal(server.checks().length, 1, 'the share page does not check')
    } finally {
      share.close()
    }

    // Update Now, with Content-Length: stalled half way, the page and the
    // shell's user-interface thread both answer.
    const bytes = readFileSync(deb)
    const half = Math.floor(bytes.length / 2)
    let stall = latch()
    let reached = latch()
    server.state.routes.set('/download/update.deb', { body: bytes, stallAt: half, stall, reached: reached.open })
    await page.evaluate('document.getElementById("updateGateBtn").click()')
    await reached.opened
    const percent = Math.floor((half * 200 + bytes.length) / (bytes.length * 2))
    const stalled = await gateWhen(page, (state) => state.message === `Downloading… ${percent}%`, 'the progress at the stall')
    assert.deepEqual([stalled.button, stalled.disabled], ['Downloading…', true])
    assert.equal(await page.evaluate('1 + 1'), 2)
    assert.equal(await page.evaluate('window.pellvane.invoke("app_name")'), 'Pellvane')
    stall.open()
    const failed = await gateWhen(page, (state) => state.message.startsWith('Update failed'), 'the failure')
    assert.deepEqual([failed.message, failed.button, failed.disabled], [DIFFERENT_KEY, 'Retry', false])
    const download = server.state.requests.find((r) => r.path === '/download/update.deb')
    assert.equal(download.headers.accept, 'application/octet-stream')
    assert.equal(download.headers['user-agent'], 'Pellvane-updater/0.1.2')

    // Retry without Content-Length: "Downloading…" without a percentage.
    stall = latch()
    reached = latch()
    server.state.routes.set('/download/update.deb', { body: bytes, chunked: true, stallAt: half, stall, reached: reached.open })
    await page.evaluate('document.getElementById("updateGateBtn").click()')
    await reached.opened
    const chunked = await gateWhen(page, (state) => state.message === 'Downloading…', '"Downloading…"')
    assert.deepEqual([chunked.button, chunked.disabled], ['Downloading…', true])
    assert.equal(await page.evaluate('window.pellvane.invoke("app_name")'), 'Pellvane')
    stall.open()
    await gateWhen(page, (state) => state.message === DIFFERENT_KEY, 'the second failure')

    // A server that goes silent mid-download: the gate offers Retry again.
    const silence = latch()
    server.state.routes.set('/download/update.deb', { body: bytes, stallAt: half, stall: silence })
    await page.evaluate('document.getElementById("updateGateBtn").click()')
    const silent = await gateWhen(page, (state) => state.message.includes('sent nothing'), 'the silence to count as a failure')
    assert.deepEqual([silent.message, silent.button, silent.disabled], [
      `Update failed: the update server sent nothing for ${config.inactivitySeconds} seconds. Check your connection and try again.`,
      'Retry', false])
    silence.open()

    // Retry once more against a download that is gone.
    server.state.routes.delete('/download/update.deb')
    await page.evaluate('document.getElementById("updateGateBtn").click()')
    const gone = await gateWhen(page, (state) => state.message.includes('404'), 'the 404 failure')
    assert.deepEqual([gone.message, gone.button, gone.disabled], [
      'Update failed: Download request failed with status: 404. Check your connection and try again.', 'Retry', false])
    assert.equal((await page.evaluate(gateState)).wired, false, 'the page stays held')
  } finally {
    page.close()
    await program.stop()
  }
})

test('the shell\'s side of the bridge: messages in order, separate download and install, refusals', async () => {
  await serve(certs.good)
  server.state.routes.set('/updates/latest.json', { json: manifest('0.1.3') })
  const bytes = readFileSync(deb)
  server.state.routes.set('/download/update.deb', { body: bytes })
  const { program, page } = await startProgram()
  try {
    await gateWhen(page, (state) => state.shown, 'the gate')
    const result = await page.evaluate(`(async () => {
      const invoke = window.pellvane.invoke
      const update = await invoke('update_check', {})
      const messages = []
      const outcome = await invoke('update_download_and_install', { rid: update.rid }, (m) => messages.push(m))
        .then((v) => ({ ok: v }), (e) => ({ error: e }))
      const separate = await invoke('update_download', { rid: update.rid }, () => {})
      const installed = await invoke('update_install', { rid: update.rid, bytesRid: separate.bytesRid })
        .then((v) => ({ ok: v }), (e) => ({ error: e }))
      const again = await invoke('update_install', { rid: update.rid, bytesRid: separate.bytesRid }).catch((e) => e)
      const unknown = await invoke('update_download_and_install', { rid: 987654 }).catch((e) => e)
      const badArgs = await invoke('update_download_and_install', { rid: 'x' }).catch((e) => e)
      return { update, messages, outcome, separate, installed, again, unknown, badArgs }
    })()`)
    const { update, messages, outcome } = result
    assert.deepEqual({ ...update, rid: 0 }, {
      rid: 0,
      currentVersion: '0.1.2',
      version: '0.1.3',
      date: '2024-05-01T12:00:00Z',
      body: 'Test release',
      rawJson: manifest('0.1.3')
    })
    assert.deepEqual(messages[0], { event: 'Started', data: { contentLength: bytes.length } })
    assert.deepEqual(messages.at(-1), { event: 'Finished' })
    const progress = messages.slice(1, -1)
    assert.ok(progress.length >= 1)
    assert.ok(progress.every((m) => m.event === 'Progress' && m.data.chunkLength > 0))
    assert.equal(progress.reduce((sum, m) => sum + m.data.chunkLength, 0), bytes.length)
    assert.deepEqual(outcome, { error: 'The signature was created with a different key than the one provided' })
    assert.equal(typeof result.separate.bytesRid, 'number')
    assert.deepEqual(result.installed, { error: 'The signature was created with a different key than the one provided' })
    assert.equal(result.again, `no downloaded update with id ${result.separate.bytesRid}`)
    assert.equal(result.unknown, 'the pending update 987654 is not known to this window')
    assert.equal(result.badArgs, 'invalid args `rid` for command `update_download_and_install`: expected a non-negative integer')
  } finally {
    page.close()
    await program.stop()
  }
})
