// A signed update taken end to end by the real program (the test build of
// tests/program/update_e2e.cmake): a small Debian package made by dpkg-deb (as
// it is, or in a zip archive) and signed by minisign with this build tree's
// key is downloaded, verified (signature, then the package's own name and
// version), handed as signed with its SHA-256 and its signature file to the
// release's install helper (run by a
// recording stand-in for pkexec; it checks root-owned copies and installs with
// stand-ins for dpkg-query and apt-get that use dpkg on a private root where
// pellvane 0.1.2 is installed) and the program starts again. The helper's own
// refusals are in update_helper.test.mjs.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { createHash } from 'node:crypto'
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { basename, dirname, join } from 'node:path'
import { Program, waitUntil } from './support/program.mjs'
import { startXvfb } from './support/xvfb.mjs'
import { windowsNamed } from './support/x11.mjs'
import {
  e2eConfig, endWithRestarted, installedVersion, makeCertificates, makeDummyDeb, privateRoot, processesOf, sign, startUpdateServer
} from './update_fixtures.mjs'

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

function publish (signedVersion, file = deb) {
  const comment = `timestamp:${Math.floor(Date.now() / 1000)}\tfile:${basename(file)}\tversion:${signedVersion}`
  server.state.routes.set('/updates/latest.json', {
    json: {
      version: '0.1.3',
      url: `${server.origin}/download/pellvane_0.1.3_amd64.deb`,
      signature: sign(file, config.secretKey, comment)
    }
  })
  server.state.routes.set('/download/pellvane_0.1.3_amd64.deb', { body: readFileSync(file) })
}

// The release in a zip archive, signed as it is.
let zips = 0
function zipped (...files) {
  const archive = join(scratch, `pellvane_0.1.3_amd64_${++zips}.zip`)
  execFileSync('zip', ['-j', '-q', archive, ...files])
  return archive
}

// The install helper's root-only copies (the system's temporary folder).
const helperFolders = () => readdirSync('/tmp').filter((name) => name.startsWith('pellvane-update.'))
const sha256 = (file) => createHash('sha256').update(readFileSync(file)).digest('hex')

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

test('refused before installing: a signature for another version, a package that is not the one announced, ' +
  'a package tool that fails', { timeout: 300000 }, async () => {
  const truncated = join(scratch, 'truncated.deb')
  const whole = readFileSync(deb)
  writeFileSync(truncated, whole.subarray(0, whole.length - 100))
  const failure = (reason) => `Update failed: ${reason}. Check your connection and try again.`
  const cases = [
    {
      what: 'signed for 0.1.4',
      publish: () => publish('0.1.4'),
      message: failure('The update was signed for version 0.1.4 but the update endpoint announced version 0.1.3. ' +
        'The endpoint response may have been tampered with to force installing a different release.')
    },
    {
      what: 'another package, signed for 0.1.3',
      publish: () => publish('0.1.3', makeDummyDeb(scratch, '0.1.3', { name: 'pellvane-update-test-dummy' })),
      message: failure('the downloaded package is named "pellvane-update-test-dummy" instead of "pellvane"')
    },
    {
      // Installed, it would start again at 0.1.2 and ask for the same update.
      what: 'the running version, signed for 0.1.3',
      publish: () => publish('0.1.3', makeDummyDeb(scratch, '0.1.2')),
      message: failure('the downloaded package has version 0.1.2 but the update endpoint announced version 0.1.3')
    },
    {
      what: 'a truncated package, signed as it is',
      publish: () => publish('0.1.3', truncated),
      message: /^Update failed: the downloaded package could not be read: .+\. Check your connection and try again\.$/
    },
    {
      // The install helper takes the one package out of the archive itself.
      what: 'a zip archive holding two packages, signed as it is',
      publish: () => publish('0.1.3', zipped(deb, makeDummyDeb(scratch, '0.1.3'))),
      message: failure('the update archive holds more than one Debian package')
    },
    {
      what: 'a package tool that fails',
      publish: () => publish('0.1.3'),
      env: { PELLVANE_E2E_INSTALL_STATUS: '100' },
      message: failure('the package installer ended with status 100'),
      handed: true
    }
  ]
  const refusedRoot = privateRoot(join(scratch, 'refused-root'), '0.1.2')
  for (const c of cases) {
    const record = join(scratch, 'refused.args')
    rmSync(record, { force: true })
    c.publish()
    const { program, page } = await startGated({
      PELLVANE_E2E_INSTALL_RECORD: record,
      PELLVANE_E2E_INSTALL_ROOT: refusedRoot,
      ...c.env
    })
    try {
      const failed = await failureAfterClick(page)
      if (c.message instanceof RegExp) assert.match(failed.message, c.message, c.what)
      else assert.equal(failed.message, c.message, c.what)
      assert.deepEqual([failed.button, failed.disabled], ['Retry', false], c.what)
      if (c.handed) {
        const [, , handed] = readFileSync(record, 'utf8').split('\n')
        assert.equal(existsSync(dirname(handed)), false, 'the written installer is removed again')
      } else {
        assert.equal(existsSync(record), false, `${c.what}: nothing was handed to the installer`)
      }
      assert.equal(program.exitStatus, null, `${c.what}: the program keeps running`)
    } finally {
      page.close()
      await program.stop()
    }
  }
  assert.equal(installedVersion(refusedRoot), '0.1.2', 'nothing was installed')
  assert.equal(existsSync(join(refusedRoot, 'usr/share/pellvane-update-test')), false, 'nothing was unpacked')
})

test('a package swapped after verification is not installed', { timeout: 300000 }, async () => {
  const record = join(scratch, 'swapped.args')
  const root = privateRoot(join(scratch, 'swapped-root'), '0.1.2')
  const foreign = makeDummyDeb(scratch, '0.1.3', { text: 'not the verified package' })
  const foldersBefore = helperFolders()
  publish('0.1.3')
  const { program, page } = await startGated({
    PELLVANE_E2E_INSTALL_RECORD: record,
    PELLVANE_E2E_INSTALL_ROOT: root,
    PELLVANE_E2E_SWAP_WITH: foreign
  })
  try {
    const failed = await failureAfterClick(page)
    assert.equal(failed.message, 'Update failed: the package to install was changed after it was verified; ' +
      'nothing was installed. Check your connection and try again.')
    assert.deepEqual([failed.button, failed.disabled], ['Retry', false])
    // The helper was given the verified bytes' hash, and refused the swapped file.
    const [helper, hash, handed] = readFileSync(record, 'utf8').trimEnd().split('\n')
    assert.deepEqual([helper, hash], [config.helper, sha256(deb)])
    assert.equal(existsSync(dirname(handed)), false, 'the written installer is removed again')
    assert.equal(existsSync(`${record}.tool`), false, 'the package tool never ran')
    assert.equal(existsSync(join(root, 'usr/share/pellvane-update-test/hello.txt')), false, 'nothing was installed')
    assert.deepEqual(helperFolders(), foldersBefore, 'the helper removed its copy')
    assert.equal(program.exitStatus, null, 'the program keeps running')
  } finally {
    page.close()
    await program.stop()
  }
})

test('Update Now: verified, installed by the package tool, and the program starts again', { timeout: 600000 }, async () => {
  // The package as it is, or in a zip archive: either is handed to the helper
  // as it was signed, and the helper takes the package out of the archive.
  const cases = [
    { what: 'the package', download: deb, written: 'Pellvane-0.1.3-installer.deb' },
    { what: 'a zip archive holding the package', download: zipped(deb), written: 'Pellvane-0.1.3-installer.zip' }
  ]
  for (const { what, download, written } of cases) {
    const record = join(scratch, `installed-${written}.args`)
    const root = privateRoot(join(scratch, `installed-root-${written}`), '0.1.2')
    publish('0.1.3', download)
    const { program, page } = await startGated({ PELLVANE_E2E_INSTALL_RECORD: record, PELLVANE_E2E_INSTALL_ROOT: root })
    let restarted = []
    try {
      // The program that comes back finds nothing newer.
      server.state.routes.set('/updates/latest.json', { status: 204 })
      const checksBefore = server.checks().length
      await page.evaluate('document.getElementById("updateGateBtn").click()')
      assert.deepEqual(await program.exited, { code: 0, signal: null }, what)
      assert.doesNotMatch(program.stderr, /error while running Pellvane/, what)

      // The helper, the verified bytes' SHA-256, the written download and its
      // signature file beside it:
      // <tmp>/Pellvane-0.1.3-updater-…/Pellvane-0.1.3-installer.{deb,zip}(.minisig)
      const args = readFileSync(record, 'utf8').trimEnd().split('\n')
      assert.equal(args.length, 4, what)
      assert.deepEqual(args.slice(0, 2), [config.helper, sha256(download)], what)
      assert.equal(basename(args[2]), written, what)
      assert.match(basename(dirname(args[2])), /^Pellvane-0\.1\.3-updater-.+/, what)
      assert.equal(args[3], `${args[2]}.minisig`, what)
      assert.equal(existsSync(dirname(args[2])), false, `${what}: the written installer is removed after installing`)
      // The package tool got the helper's copy of the package, in a folder of
      // root's alone, since removed.
      const [copy, folder, ...toolArgs] = readFileSync(`${record}.tool`, 'utf8').trimEnd().split('\n')
      assert.notEqual(dirname(copy), dirname(args[2]), what)
      assert.equal(folder, '0 700', what)
      assert.deepEqual(toolArgs, ['install', '-y', '--no-remove', copy], what)
      assert.equal(readFileSync(`${record}.tool.sha256`, 'utf8').trim(), sha256(deb), what)
      assert.equal(existsSync(dirname(copy)), false, `${what}: the helper removes its copy`)
      assert.equal(readFileSync(join(root, 'usr/share/pellvane-update-test/hello.txt'), 'utf8'), 'dummy 0.1.3\n')
      assert.equal(installedVersion(root), '0.1.3', what)

      // A new process of the same program, in the same session, with its main page.
      restarted = await waitUntil(() => {
        const pids = processesOf(program.runtimeDir, config.program).filter((pid) => pid !== program.pid)
        return pids.length ? pids : null
      }, { what: 'the restarted program' })
      assert.equal(restarted.length, 1, what)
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
  }
})
