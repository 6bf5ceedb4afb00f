// A signed update taken end to end by the real program (the test build of
// tests/app/update_e2e.cmake): a small Debian package made by dpkg-deb and
// signed by minisign with this build tree's key is downloaded, verified,
// handed to the package tool (here a recording stand-in that installs with
// dpkg into a private root) and the program starts again.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { basename, dirname, join } from 'node:path'
import { Program, waitUntil } from './support/program.mjs'
import { startXvfb } from './support/xvfb.mjs'
import { windowsNamed } from './support/x11.mjs'
import { e2eConfig, endWithRestarted, makeCertificates, makeDummyDeb, processesOf, sign, startUpdateServer } from './update_fixtures.mjs'

const config = e2eConfig()
const scratch = mkdtempSync(join(tmpdir(), 'pellvane-update-install-'))
let x
let server
let deb

const gateState = `(() => {
  const gate = document.getElementById('updateGate')
  const button = document.getElementById('updateGateBtn')
  return {
    shown: !gate.hidden,
    message: document.getElementById('updateGateMessage').textContent,
    button: button.textContent,
    disabled: button.disabled,
    wired: typeof document.getElementById('dropzone').onclick === 'function'
  }
})()`

function publish (signedVersion) {
  const comment = `timestamp:${Math.floor(Date.now() / 1000)}\tfile:${basename(deb)}\tversion:${signedVersion}`
  server.state.routes.set('/updates/latest.json', {
    json: {
      version: '0.1.3',
      url: `${server.origin}/download/pellvane_0.1.3_amd64.deb`,
      signature: sign(deb, config.secretKey, comment)
    }
  })
  server.state.routes.set('/download/pellvane_0.1.3_amd64.deb', { body: readFileSync(deb) })
}

async function startGated (env) {
  const program = await Program.start({ display: x.display, program: config.program, env })
  const page = await program.attach('pellvane://app/index.html')
  await waitUntil(async () => (await page.evaluate(gateState)).shown, { what: 'the gate' })
  return { program, page }
}

async function failureAfterClick (page) {
  await page.evaluate('document.getElementById("updateGateBtn").click()')
  return waitUntil(async () => {
    const state = await page.evaluate(gateState)
    return state.message.startsWith('Update failed') ? state : null
  }, { what: 'the failure' })
}

before(async () => {
  x = await startXvfb()
  const certs = makeCertificates(join(scratch, 'pki'))
  writeFileSync(config.caFile, certs.caPem)
  server = await startUpdateServer({ port: config.port, ...certs.good })
  deb = makeDummyDeb(scratch, '0.1.3')
})

after(async () => {
  await server?.stop()
  await x?.stop()
  rmSync(scratch, { recursive: true, force: true })
})

test('refused before installing: a signature for another version; a package tool that fails', async () => {
  const record = join(scratch, 'refused.args')
  const env = {
    PELLVANE_E2E_INSTALL_RECORD: record,
    PELLVANE_E2E_INSTALL_ROOT: join(scratch, 'refused-root'),
    PELLVANE_E2E_INSTALL_STATUS: '100'
  }
  publish('0.1.4')
  const { program, page } = await startGated(env)
  try {
    const failed = await failureAfterClick(page)
    assert.equal(failed.message, 'Update failed: The update was signed for version 0.1.4 but the update endpoint ' +
      'announced version 0.1.3. The endpoint response may have been tampered with to force installing a different ' +
      'release.. Check your connection and try again.')
    assert.deepEqual([failed.button, failed.disabled], ['Retry', false])
    assert.equal(existsSync(record), false, 'nothing was handed to the package tool')
  } finally {
    page.close()
    await program.stop()
  }

  publish('0.1.3')
  const second = await startGated(env)
  try {
    const failed = await failureAfterClick(second.page)
    assert.equal(failed.message,
      'Update failed: the package installer ended with status 100. Check your connection and try again.')
    const [handed] = readFileSync(record, 'utf8').split('\n')
    assert.equal(existsSync(dirname(handed)), false, 'the written installer is removed again')
    assert.equal(second.program.exitStatus, null, 'the program keeps running')
  } finally {
    second.page.close()
    await second.program.stop()
  }
})

test('Update Now: verified, installed by the package tool, and the program starts again', { timeout: 300000 }, async () => {
  const record = join(scratch, 'installed.args')
  const root = join(scratch, 'installed-root')
  publish('0.1.3')
  const { program, page } = await startGated({ PELLVANE_E2E_INSTALL_RECORD: record, PELLVANE_E2E_INSTALL_ROOT: root })
  let restarted = []
  try {
    // The program that comes back finds nothing newer.
    server.state.routes.set('/updates/latest.json', { status: 204 })
    const checksBefore = server.checks().length
    await page.evaluate('document.getElementById("updateGateBtn").click()')
    assert.deepEqual(await program.exited, { code: 0, signal: null })
    assert.doesNotMatch(program.stderr, /error while running Pellvane/)

    // One argument, the written package: <tmp>/Pellvane-0.1.3-updater-…/Pellvane-0.1.3-installer.deb
    const args = readFileSync(record, 'utf8').trimEnd().split('\n')
    assert.equal(args.length, 1)
    assert.equal(basename(args[0]), 'Pellvane-0.1.3-installer.deb')
    assert.match(basename(dirname(args[0])), /^Pellvane-0\.1\.3-updater-.+/)
    assert.equal(existsSync(dirname(args[0])), false, 'the written installer is removed after installing')
    assert.equal(readFileSync(join(root, 'usr/share/pellvane-update-test/hello.txt'), 'utf8'), 'dummy 0.1.3\n')
    assert.match(readFileSync(join(root, 'var/lib/dpkg/status'), 'utf8'),
      /Package: pellvane-update-test-dummy\nStatus: install ok installed\n/)

    // A new process of the same program, in the same session, with its main page.
    restarted = await waitUntil(() => {
      const pids = processesOf(program.runtimeDir, config.program).filter((pid) => pid !== program.pid)
      return pids.length ? pids : null
    }, { what: 'the restarted program' })
    assert.equal(restarted.length, 1)
    await waitUntil(() => server.checks().length > checksBefore, { what: 'the restarted program to check' })
    // Its main window is up. (Its DevTools port may still have been held by
    // the ending program, so the window is found on the display.)
    await waitUntil(async () => (await windowsNamed(x.display, 'Pellvane')).length === 1, {
      what: 'the restarted main window'
    })
  } finally {
    page.close()
    await endWithRestarted(program, restarted)
  }
})
