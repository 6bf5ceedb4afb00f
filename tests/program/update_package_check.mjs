// The installed package's program, driven by tests/program/update_package_check.sh
// (inside scripts/in-netns.sh):
//   release <program>
//     the main page runs without a gate (the real update host is out of
//     reach here) and the program says it was packaged as "deb";
//   update <program> <ca-file> <secret-key> <package-0.1.3>
//     a test package asks for linux-x86_64-deb, shows the gate, installs the
//     signed package and starts again from the replaced program file.
import assert from 'node:assert/strict'
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { Program, waitUntil } from './support/program.mjs'
import { startXvfb } from './support/xvfb.mjs'
import { windowsNamed } from './support/x11.mjs'
import { endWithRestarted, makeCertificates, processesOf, sign, startUpdateServer } from './update_fixtures.mjs'

const PORT = 48443
const gateState = `(() => ({
  shown: !document.getElementById('updateGate').hidden,
  message: document.getElementById('updateGateMessage').textContent,
  wired: typeof document.getElementById('dropzone').onclick === 'function'
}))()`

async function release (x, programPath) {
  const program = await Program.start({ display: x.display, program: programPath })
  const page = await program.attach('pellvane://app/index.html')
  try {
    const state = await waitUntil(async () => {
      const s = await page.evaluate(gateState)
      return s.wired || s.shown ? s : null
    }, { timeoutMs: 60000, what: 'the gate to decide' })
    assert.deepEqual([state.shown, state.wired], [false, true])
    assert.equal(await page.evaluate('window.pellvane.invoke("app_package_kind")'), 'deb')
    assert.equal(await page.evaluate('window.pellvane.invoke("app_version")'), '0.1.2')
    console.log('release: the main page runs, package kind "deb", version 0.1.2')
  } finally {
    page.close()
    await program.stop()
  }
}

async function update (x, programPath, caFile, secretKey, deb) {
  const scratch = mkdtempSync(join(tmpdir(), 'pellvane-package-update-'))
  const certs = makeCertificates(join(scratch, 'pki'))
  writeFileSync(caFile, certs.caPem)
  const server = await startUpdateServer({ port: PORT, ...certs.good })
  const signature = sign(deb, secretKey, `timestamp:${Math.floor(Date.now() / 1000)}\tfile:pellvane_0.1.3_amd64.deb\tversion:0.1.3`)
  // Only the installer-specific key: a program without its kind finds nothing.
  server.state.routes.set('/updates/latest.json', {
    json: { version: '0.1.3', platforms: { 'linux-x86_64-deb': { url: `${server.origin}/pellvane_0.1.3_amd64.deb`, signature } } }
  })
  server.state.routes.set('/pellvane_0.1.3_amd64.deb', { body: readFileSync(deb) })
  const program = await Program.start({ display: x.display, program: programPath })
  let restarted = []
  try {
    const page = await program.attach('pellvane://app/index.html')
    const shown = await waitUntil(async () => {
      const s = await page.evaluate(gateState)
      return s.shown ? s : null
    }, { timeoutMs: 60000, what: 'the gate' })
    assert.equal(shown.message, 'Version 0.1.3 is available. You need to update before you can keep using Pellvane.')
    console.log('update: the gate names 0.1.3 (found under linux-x86_64-deb)')
    server.state.routes.set('/updates/latest.json', { status: 204 })
    await page.evaluate('document.getElementById("updateGateBtn").click()')
    assert.deepEqual(await program.exited, { code: 0, signal: null })
    page.close()
    console.log('update: installed; the program ended with status 0')
    restarted = await waitUntil(() => {
      const pids = processesOf(program.runtimeDir, programPath).filter((pid) => pid !== program.pid)
      return pids.length ? pids : null
    }, { timeoutMs: 60000, what: 'the restarted program' })
    await waitUntil(() => server.checks().length === 2, { timeoutMs: 60000, what: 'the restarted program to check' })
    await waitUntil(async () => (await windowsNamed(x.display, 'Pellvane')).length === 1, { what: 'its main window' })
    console.log(`update: started again as process ${restarted.join(', ')} from ${programPath}, main window up`)
  } finally {
    await endWithRestarted(program, restarted)
    await server.stop()
    rmSync(scratch, { recursive: true, force: true })
    if (existsSync(caFile)) rmSync(caFile)
  }
}

const [mode, programPath, ...rest] = process.argv.slice(2)
const x = await startXvfb()
try {
  if (mode === 'release') await release(x, programPath)
  else if (mode === 'update') await update(x, programPath, ...rest)
  else throw new Error(`unknown mode ${mode}`)
} finally {
  await x.stop()
}
