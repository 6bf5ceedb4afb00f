// Drops on the main window in the real program: each dropped path is granted
// by its native bytes, so a name that is not UTF-8 reads its own file and
// never the sibling literally named by its display form; a drop whose paths
// show as one text is refused whole; and a drag a web page made grants
// nothing, whatever file:// addresses it carries.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { mkdtempSync, rmSync, symlinkSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { needsHooks, Program, waitUntil } from './support/program.mjs'
import { startXvfb } from './support/xvfb.mjs'

const NOT_GRANTED = "This file wasn't selected through Pellvane's picker or drag-and-drop."

const scratch = mkdtempSync(join(tmpdir(), 'pellvane-drop-native-'))
const bytes = (...parts) => Buffer.concat(parts.map((p) => Buffer.from(p)))
// A file address with each byte outside plain ASCII percent-encoded.
const fileUri = (path) => 'file://' + [...path].map((b) => (b > 0x20 && b < 0x7f && b !== 0x25) ? String.fromCharCode(b) : '%' + b.toString(16).toUpperCase().padStart(2, '0')).join('')

const secret = join(scratch, 'id_rsa')
writeFileSync(secret, 'PRIVATE KEY')
const plain = join(scratch, 'plain.txt')
writeFileSync(plain, 'plain')
const report = { native: bytes(scratch, '/report-', [0xff], '.txt'), display: `${scratch}/report-\uFFFD.txt` }
writeFileSync(report.native, 'the report itself')
symlinkSync(secret, report.display)
const twins = [bytes(scratch, '/twin-', [0xfe]), bytes(scratch, '/twin-', [0xfd])]
for (const twin of twins) writeFileSync(twin, 'one of two')
const twinShown = `${scratch}/twin-\uFFFD`

let x, program, main

before(async () => {
  if (needsHooks) return
  x = await startXvfb()
  program = await Program.start({ display: x.display })
  main = await program.attach('pellvane://app/index.html')
  // The page's own drop handling would start a share; only the events count here.
  await main.evaluate(`window.__events = [];
    for (const name of ['drag-enter', 'drag-over', 'drag-drop', 'drag-leave'])
      window.pellvane.listen(name, (payload) => window.__events.push([name, payload]))`)
})

after(async () => {
  main?.close()
  await program?.stop()
  await x?.stop()
  rmSync(scratch, { recursive: true, force: true })
})

const invoke = (command, args) => main.evaluate(
  `window.pellvane.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)})
     .then((value) => ({ value }), (error) => ({ error }))`)
const readText = async (path) => {
  const read = await invoke('read_file_as_base64', { path })
  return read.error ? { error: read.error } : { text: Buffer.from(read.value.data, 'base64').toString() }
}
// The events of one drop, once it has ended (dropped or left).
async function eventsOfNextDrop (drop) {
  const seen = await main.evaluate('window.__events.length')
  const answer = await drop()
  const events = await waitUntil(async () => {
    const all = await main.evaluate(`window.__events.slice(${seen})`)
    return all.some(([name]) => name === 'drag-drop' || name === 'drag-leave') && all
  }, { what: 'the drop to end' })
  return { answer, events }
}

describe('drops on the main window', { skip: needsHooks }, () => {
  test('a name that is not UTF-8 is granted by its bytes and reads its own file', async () => {
    const { answer, events } = await eventsOfNextDrop(() =>
      program.hook({ op: 'drop_uri_list', label: 'main', uris: [fileUri(report.native)] }))
    assert.equal(answer.drop, true)
    assert.deepEqual(events.map(([name]) => name), ['drag-enter', 'drag-over', 'drag-drop'])
    assert.deepEqual(events[2][1].paths, [report.display])
    assert.deepEqual(await readText(report.display), { text: 'the report itself' })
    const expanded = await invoke('expand_paths', { paths: [report.display] })
    assert.deepEqual(expanded.value, [{ path: report.display, name: 'report-\uFFFD.txt', size: 'the report itself'.length }])
  })

  test('two paths shown as one text: the drop is refused whole and grants nothing', async () => {
    const { answer, events } = await eventsOfNextDrop(() =>
      program.hook({ op: 'drop_uri_list', label: 'main', uris: [fileUri(twins[0]), fileUri(twins[1])] }))
    assert.equal(answer.drop, false)
    assert.deepEqual(events.map(([name]) => name), ['drag-enter', 'drag-over', 'drag-leave'])
    assert.deepEqual(await readText(twinShown), { error: NOT_GRANTED })
  })

  // What Debian's Chromium and Firefox put on drags their pages start (seen
  // on X11 by a drop target): neither reaches the page nor grants anything.
  const pageDrags = {
    'Chromium: any page drag': { 'chromium/x-renderer-taint': 'https://attacker.example', _NETSCAPE_URL: `file://${secret}\n` },
    "Firefox: a page's own text/x-moz-url": { _NETSCAPE_URL: `file://${secret}` },
    'Firefox: a link dragged out of a page': { 'text/_moz_htmlcontext': '<html></html>', 'text/_moz_htmlinfo': '0,0' }
  }
  for (const [label, formats] of Object.entries(pageDrags)) {
    test(`a drag a web page made grants nothing (${label})`, async () => {
      const seen = await main.evaluate('window.__events.length')
      const answer = await program.hook({ op: 'drop_uri_list', label: 'main', uris: [fileUri(Buffer.from(secret))], formats })
      assert.deepEqual(answer, { ok: true, enter: false, move: false, drop: false })
      assert.deepEqual(await readText(secret), { error: NOT_GRANTED })
      // A file manager's drag passing over afterwards: once its events are in,
      // any of the refused drag would be too.
      await program.hook({ op: 'drop', label: 'main', paths: [plain], leave: true })
      const events = await waitUntil(async () => {
        const since = await main.evaluate(`window.__events.slice(${seen})`)
        return since.some(([name]) => name === 'drag-leave') && since
      }, { what: 'the passing drag' })
      assert.deepEqual(events.map(([name, payload]) => [name, payload.paths]),
        [['drag-enter', [plain]], ['drag-over', undefined], ['drag-leave', undefined]])
    })
  }
})
