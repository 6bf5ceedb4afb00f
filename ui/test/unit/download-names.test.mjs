// The names "Save all" writes into its zip and a single save gets: Windows'
// rules on every part of a path, no two names alike once Windows and a
// case-blind disk have had their say, and in time linear in the names.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { mkdtemp, rm, writeFile } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { Worker } from 'node:worker_threads'
import { crc32 } from '../../../web/download/src/crc32.js'
import { safeEntryName, uniqueEntryNames } from '../../../web/download/src/entry-names.js'
import { zipBlob } from '../../../web/download/src/zip.js'

// [names as the sender gives them, entry names in the zip].
const WINDOWS_RULES = [
  // trailing dots and spaces: Windows drops them, so these are twins
  [['a.txt', 'a.txt.', 'a.txt ', 'A.TXT. . '], ['a.txt', 'a.txt (2)', 'a.txt (3)', 'A.TXT (4)']],
  [['a.txt.', 'a.txt'], ['a.txt', 'a.txt (2)']],
  [['dir./x', 'dir /y', 'DIR/x'], ['dir/x', 'dir/y', 'DIR/x (2)']],
  // device names, with any extension, in any case, also as a folder
  [['CON', 'con.txt', 'nul.txt', 'COM1.tar.gz', 'lpt9', 'Aux .log', 'PRN', 'COM\u00b9', 'conin$'],
    ['_CON', '_con.txt', '_nul.txt', '_COM1.tar.gz', '_lpt9', '_Aux .log', '_PRN', '_COM\u00b9', '_conin$']],
  [['CON/aux/nul', 'con.'], ['_CON/_aux/_nul', '_con (2)']],
  [['CON', 'con', '_con'], ['_CON', '_con (2)', '_con (3)']],
  [['CONSOLE.txt', 'COM10', 'LPT', 'xnul', 'nul_', 'CON (2).txt'], ['CONSOLE.txt', 'COM10', 'LPT', 'xnul', 'nul_', 'CON (2).txt']],
  // characters Windows forbids; a drive-like start goes, as it always did
  [['ab:cd', 'x:y', 'a<b', 'a>b|c?d*e"f', '12:30 notes.txt', 'Folder/file.txt:stream'],
    ['ab_cd', 'y', 'a_b', 'a_b_c_d_e_f', '12_30 notes.txt', 'Folder/file.txt_stream']],
  [['a<b', 'a>b', 'a_b'], ['a_b', 'a_b (2)', 'a_b (3)']],
  [['q?/x', '*/y'], ['q_/x', '_/y']],
  // control characters never reach a name
  [['a\u0001b\u001f.txt', 'tab\there', 'nl\nx'], ['ab.txt', 'tabhere', 'nlx']],
  // parents, and parts that are empty once trimmed
  [['..', '.', ' ', ' . ', '...'], ['file', 'file (2)', 'file (3)', 'file (4)', 'file (5)']],
  [['a/../b', 'a/ . /c', 'a/.. ./d', '../x', '.hidden/..name..'], ['a/b', 'a/c', 'a/d', 'x', '.hidden/..name']],
  // a file named like another entry's folder, after the rules
  [['d.', 'D/x'], ['d (2)', 'D/x']],
  // ordinary twins keep their numbers
  [['a', 'a', 'a (2)'], ['a', 'a (2)', 'a (2) (2)']],
  [['a (2)', 'a', 'A', 'a'], ['a (2)', 'a', 'A (3)', 'a (4)']],
  [['Holiday/a.jpg', 'Holiday/b.jpg', 'Holiday/a.jpg'], ['Holiday/a.jpg', 'Holiday/b.jpg', 'Holiday/a.jpg (2)']]
]

test('zip entry names follow Windows\' rules, and no two are alike afterwards', async () => {
  const failures = []
  for (const [names, expected] of WINDOWS_RULES) {
    const got = uniqueEntryNames(names)
    if (JSON.stringify(got) !== JSON.stringify(expected)) failures.push(`${JSON.stringify(names)} → ${JSON.stringify(got)}`)
  }
  assert.deepEqual(failures, [])

  // The zip holds them exactly so, in a reader of its own.
  const entries = WINDOWS_RULES.flatMap(([names]) => uniqueEntryNames(names))
  const dir = await mkdtemp(join(tmpdir(), 'pellvane-names-'))
  try {
    const path = join(dir, 'all.zip')
    const zip = zipBlob(entries.map((name) => ({ name, blob: new Blob([]), crc: crc32(new Uint8Array(0)) })))
    await writeFile(path, new Uint8Array(await zip.arrayBuffer()))
    const listed = JSON.parse(execFileSync('python3', ['-c', 'import zipfile,sys,json; print(json.dumps(zipfile.ZipFile(sys.argv[1]).namelist()))', path], { encoding: 'utf8' }))
    assert.deepEqual(listed, entries)
  } finally {
    await rm(dir, { recursive: true, force: true })
  }
})

test('a file saved alone gets the same rules', () => {
  const cases = [['CON', '_CON'], ['Docs/nul.txt', 'Docs/_nul.txt'], ['a.txt. ', 'a.txt'], ['x/ab:c?.txt', 'x/ab_c_.txt'],
    ['d'.repeat(300), 'd'.repeat(255)], [`COM1.${'e'.repeat(251)}`, `_COM1.${'e'.repeat(249)}`], [`con${' '.repeat(300)}x`, '_con']]
  for (const [name, safe] of cases) assert.equal(safeEntryName(name), safe, JSON.stringify(name.slice(0, 20)))
})

// In a worker, so that the test's time limit can still end a run that
// would take minutes.
function uniqueInWorker (names, signal) {
  const module = new URL('../../../web/download/src/entry-names.js', import.meta.url).href
  const worker = new Worker(`const { parentPort, workerData } = require('node:worker_threads')
import(${JSON.stringify(module)}).then((m) => parentPort.postMessage(m.uniqueEntryNames(workerData)))`, { eval: true, workerData: names })
  signal.addEventListener('abort', () => worker.terminate())
  return new Promise((resolve, reject) => {
    worker.once('message', (names) => { resolve(names); worker.terminate() })
    worker.once('error', reject)
  })
}

test('a hundred thousand twins get their numbers at once', { timeout: 60000 }, async (t) => {
  const count = 100000
  const twins = await uniqueInWorker(Array(count).fill('a'), t.signal)
  assert.deepEqual(twins, Array.from({ length: count }, (_, i) => (i ? `a (${i + 1})` : 'a')))
  // Twins in every case, and names already taken by numbers among them.
  const mixed = Array.from({ length: count }, (_, i) => (i % 3 === 0 ? 'A' : i % 3 === 1 ? 'a' : `a (${i})`))
  const names = await uniqueInWorker(mixed, t.signal)
  assert.equal(new Set(names.map((n) => n.toLowerCase())).size, count)
  assert.deepEqual(names.slice(0, 6), ['A', 'a (2)', 'a (2) (2)', 'A (3)', 'a (4)', 'a (5)'])
})
