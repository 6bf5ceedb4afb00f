// `--share` with a file name that is not UTF-8: on the first launch and
// handed over by a later one, the share window shows the name's display form
// (each invalid byte U+FFFD) and its share reads the file the bytes name,
// never a sibling literally named by that display form. A path whose display
// form already stands for other bytes opens nothing and is not named in the
// program's output.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { programPath } from './support/paths.mjs'
import { needsHooks, Program, waitUntil } from './support/program.mjs'
import { startXvfb } from './support/xvfb.mjs'
import { attachShare, sharePageState, shareUrl, shareUrls, windowLabels } from './share_window_support.mjs'

const scratch = mkdtempSync(join(tmpdir(), 'pellvane-native-path-'))
const bytes = (...parts) => Buffer.concat(parts.map((p) => Buffer.from(p)))

// report-<FF>.txt, and beside it the file its display form names.
const first = { native: bytes(scratch, '/report-', [0xff], '.txt'), display: `${scratch}/report-\uFFFD.txt`, data: 'the report itself' }
const decoy = `${scratch}/report-\uFFFD.txt`
// caf<E9> <FF><FE>.bin: three invalid bytes, three U+FFFD.
const second = { native: bytes(scratch, '/caf', [0xe9], ' ', [0xff, 0xfe], '.bin'), display: `${scratch}/caf\uFFFD \uFFFD\uFFFD.bin`, data: 'second file' }
writeFileSync(first.native, first.data)
writeFileSync(decoy, 'NOT THIS ONE: the sibling named by the display form')
writeFileSync(second.native, second.data)

// Runs the program with `--share <path bytes>`: node passes arguments as
// UTF-8 texts, so the shell's printf writes the bytes.
function shareArgs (path) {
  const octal = [...path].map((b) => '\\' + b.toString(8).padStart(3, '0')).join('')
  return ['-c', 'exec "$0" --share "$(printf "$1")"', programPath, octal]
}

function launchAgain (program, display, args) {
  return new Promise((resolve, reject) => {
    const child = spawn('/bin/sh', args, {
      env: { ...process.env, DISPLAY: display, XDG_RUNTIME_DIR: program.runtimeDir },
      stdio: ['ignore', 'pipe', 'pipe']
    })
    let stderr = ''
    child.stderr.on('data', (d) => { stderr += d })
    const timer = setTimeout(() => { child.kill('SIGKILL'); reject(new Error('the later launch did not end')) }, 60000)
    child.once('error', reject)
    child.once('exit', (code, signal) => { clearTimeout(timer); resolve({ code, signal, stderr }) })
  })
}

// What the share page's own bridge lists and reads for its path.
async function readThroughPage (program, display) {
  const page = await attachShare(program, shareUrl(display))
  try {
    assert.equal((await sharePageState(page)).path, display)
    return await page.evaluate(`(async () => {
      const path = new URLSearchParams(location.search).get('path')
      const entries = await window.pellvane.invoke('expand_paths', { paths: [path] })
      const read = await window.pellvane.invoke('read_file_as_base64', { path: entries[0].path })
      return { entries, name: read.name, text: atob(read.data) }
    })()`)
  } finally {
    page.close()
  }
}

let x, program

before(async () => {
  if (needsHooks) return
  x = await startXvfb()
  program = await Program.start({ display: x.display, program: '/bin/sh', args: shareArgs(first.native) })
  await program.waitForPage('pellvane://app/index.html')
})

after(async () => {
  await program?.stop()
  await x?.stop()
  rmSync(scratch, { recursive: true, force: true })
})

describe('a share path that is not UTF-8', { skip: needsHooks }, () => {
  test('first launch: the window shows the display form and its share reads the file the bytes name', async () => {
    const seen = await readThroughPage(program, first.display)
    assert.deepEqual(seen, {
      entries: [{ path: first.display, name: 'report-\uFFFD.txt', size: first.data.length }], name: 'report-\uFFFD.txt', text: first.data
    })
  })

  test('handed over by a later launch: the same, for the running instance', async () => {
    const result = await launchAgain(program, x.display, shareArgs(second.native))
    assert.deepEqual([result.code, result.signal], [0, null], result.stderr)
    const seen = await readThroughPage(program, second.display)
    assert.equal(seen.text, second.data)
    assert.equal(seen.name, 'caf\uFFFD \uFFFD\uFFFD.bin')
  })

  test('the sibling whose name is that display form: nothing opens and the path is not printed', async () => {
    const labels = await windowLabels(program)
    const earlier = program.stderr.length
    const result = await launchAgain(program, x.display, ['-c', 'exec "$0" --share "$1"', programPath, decoy])
    assert.deepEqual([result.code, result.signal], [0, null], result.stderr)
    const said = await waitUntil(() => {
      const since = program.stderr.slice(earlier)
      return /nothing shared/.test(since) && since
    }, { what: 'the refusal' })
    assert.doesNotMatch(said, /report-/)
    assert.deepEqual(await windowLabels(program), labels)
    assert.deepEqual(await shareUrls(program), [shareUrl(second.display), shareUrl(first.display)].sort())
    // The first window still reads its own file.
    assert.equal((await readThroughPage(program, first.display)).text, first.data)
  })
})
