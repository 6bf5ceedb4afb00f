// The command bridge of the real program: the permission set with its exact
// refusals, the file commands behind it, the drop handler's grants and
// events, a share window closing itself, and a window that cannot be taken to
// another origin (so no foreign page ever meets the bridge).
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { mkdtempSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { needsHooks, Program, waitUntil } from './support/program.mjs'
import { startStaticServer } from './support/servers.mjs'
import { startXvfb } from './support/xvfb.mjs'

const NOT_GRANTED = "This file wasn't selected through Pellvane's picker or drag-and-drop."
const scratch = mkdtempSync(join(tmpdir(), 'pellvane-bridge-'))
const dropped = join(scratch, 'dropped file ü.txt')
const dragged = join(scratch, 'dragged only.txt')
const shared = join(scratch, 'shared.txt')
writeFileSync(dropped, 'dropped contents\n')
writeFileSync(dragged, 'never dropped\n')
writeFileSync(shared, 'shared from the command line\n')

let x
let program
let main

before(async () => {
  x = await startXvfb()
  program = await Program.start({ display: x.display, args: ['--share', shared] })
  main = await program.attach('pellvane://app/index.html')
})

after(async () => {
  main?.close()
  await program?.stop()
  await x?.stop()
})

const invoke = (session, command, args) => session.evaluate(
  `window.pellvane.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)})
     .then((value) => ({ value }), (error) => ({ error }))`)

test('the permission set: refusals with the exact texts, queries answered', async () => {
  assert.deepEqual(await invoke(main, 'window_set_size', { width: 10, height: 10 }),
    { error: 'Command window_set_size not allowed by ACL' })
  assert.deepEqual(await invoke(main, 'window_set_title', { title: 'Owned' }),
    { error: 'Command window_set_title not allowed by ACL' })
  assert.deepEqual(await invoke(main, 'launch_missiles', {}), { error: 'Command launch_missiles not found' })
  // Nothing changed: the window keeps its title and size.
  assert.deepEqual(await invoke(main, 'window_title', {}), { value: 'Pellvane' })
  assert.deepEqual(await invoke(main, 'window_inner_size', {}), { value: { width: 420, height: 560 } })
  assert.deepEqual(await invoke(main, 'window_is_resizable', {}), { value: false })
  assert.deepEqual(await invoke(main, 'app_version', {}), { value: '0.1.2' })
})

test('the file commands answer through the bridge with their own texts', async () => {
  assert.deepEqual(await invoke(main, 'read_file_as_base64', { path: dragged }), { error: NOT_GRANTED })
  const missing = await invoke(main, 'read_file_as_base64', {})
  assert.match(missing.error, /^invalid args `path` for command `read_file_as_base64`: /)
  // The share window's path was granted by the command line.
  const share = await program.attach('pellvane://app/share.html')
  try {
    const read = await invoke(share, 'read_file_as_base64', { path: shared })
    assert.deepEqual(read, { value: { data: Buffer.from('shared from the command line\n').toString('base64'), name: 'shared.txt' } })
  } finally {
    share.close()
  }
})

test('a drop on the main window grants its paths and reaches the page as events', { skip: needsHooks }, async () => {
  await main.evaluate(`window.__events = [];
    for (const name of ['drag-enter', 'drag-over', 'drag-drop', 'drag-leave'])
      window.pellvane.listen(name, (payload) => window.__events.push([name, payload]))`)

  // Enter and leave without dropping: events, but no grant.
  const passing = await program.hook({ op: 'drop', label: 'main', paths: [dragged], leave: true })
  assert.deepEqual(passing, { ok: true, enter: true, move: true, leave: true })
  await waitUntil(() => main.evaluate('window.__events.length === 3'), { what: 'enter, over, leave' })
  assert.deepEqual(await main.evaluate('window.__events.map(([name]) => name)'), ['drag-enter', 'drag-over', 'drag-leave'])
  assert.deepEqual(await invoke(main, 'read_file_as_base64', { path: dragged }), { error: NOT_GRANTED })

  const dropping = await program.hook({ op: 'drop', label: 'main', paths: [dropped] })
  assert.deepEqual(dropping, { ok: true, enter: true, move: true, drop: true })
  await waitUntil(() => main.evaluate('window.__events.length === 6'), { what: 'enter, over, drop' })
  const events = await main.evaluate('window.__events.slice(3)')
  assert.deepEqual(events.map(([name]) => name), ['drag-enter', 'drag-over', 'drag-drop'])
  assert.deepEqual(events[2][1].paths, [dropped], 'the page gets the same path text that was granted')
  assert.equal(typeof events[2][1].position.x, 'number')
  const read = await invoke(main, 'read_file_as_base64', { path: dropped })
  assert.equal(Buffer.from(read.value.data, 'base64').toString(), 'dropped contents\n')
  assert.equal(read.value.name, 'dropped file ü.txt')
  // A fresh document for the next tests, without these listeners.
  await main.send('Page.enable')
  const reloaded = main.waitFor('Page.loadEventFired')
  await main.send('Page.reload')
  await reloaded
  await waitUntil(() => main.evaluate('window.__events === undefined && typeof window.pellvane?.invoke === "function"'),
    { what: 'the reloaded main page' })
})

test('a drop on a share window grants nothing and leaves its page in place', { skip: needsHooks }, async () => {
  const target = await program.waitForPage('pellvane://app/share.html')
  const { windows } = await program.hook({ op: 'windows' })
  const label = windows.find((l) => l.startsWith('share-'))
  const answer = await program.hook({ op: 'drop', label, paths: [dragged] })
  assert.equal(answer.drop, false, 'the share window takes no file drop')
  await new Promise((resolve) => setTimeout(resolve, 500))
  const again = (await program.pages()).find((p) => p.id === target.id)
  assert.equal(again?.url, target.url, 'the share page was not navigated away')
  assert.deepEqual(await invoke(main, 'read_file_as_base64', { path: dragged }), { error: NOT_GRANTED })
})

test('a page cannot be taken to another origin: the window keeps the shell\'s page and bridge', async () => {
  const foreign = await startStaticServer(null, {
    pages: { '/foreign.html': { body: '<!doctype html><title>Foreign</title><p>not the shell</p>' } }
  })
  try {
    // Page.navigate answers once the navigation has committed or failed.
    const navigation = await main.send('Page.navigate', { url: `${foreign.origin}/foreign.html` })
    assert.ok(navigation.errorText, 'the navigation was refused')
    assert.match(await main.evaluate('location.href'), /^pellvane:\/\/app\//)
    assert.equal(await main.evaluate('typeof window.pellvane.invoke'), 'function')
    const pages = await program.pages()
    assert.ok(!pages.some((p) => p.url.startsWith(foreign.origin)), 'no window shows the foreign page')
  } finally {
    await foreign.stop()
  }
})

test('a share window closes itself; the program goes on', async () => {
  const share = await program.attach('pellvane://app/share.html')
  // The window may go before the answer to this very call gets out: the
  // window gone is the proof.
  assert.equal(await program.closeWindowBy(share), null, 'the program runs on')
  assert.deepEqual((await program.pages()).map((p) => p.url), ['pellvane://app/index.html'])
  assert.equal(program.exitStatus, null)
})
