// Share windows opened from the command line, on the first launch and by
// later launches handed over to the running instance: the window per path
// text, its address, focusing instead of reopening, and the forms of
// `--share` that are not the option.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { needsHooks, Program, waitUntil } from './support/program.mjs'
import { startXvfb } from './support/xvfb.mjs'
import {
  attachShare, launchAgain, programWindows, sharePageState, shareUrl, shareUrls, startSharing, startTrayer, windowLabels
} from './share_window_support.mjs'

const scratch = mkdtempSync(join(tmpdir(), 'pellvane-share-launch-'))
const special = join(scratch, 'd ir', 'r\u00e9sum\u00e9 100% + & # ?.txt')
const report = join(scratch, 'report.pdf')
const folder = join(scratch, 'Photos')
mkdirSync(join(scratch, 'd ir'))
mkdirSync(folder)
writeFileSync(special, 'special')
writeFileSync(report, 'report')
writeFileSync(join(folder, 'a.jpg'), 'a')

let x, trayer, program

before(async () => {
  if (needsHooks) return
  x = await startXvfb()
  trayer = await startTrayer(x.display)
  program = await Program.start({ display: x.display, args: ['--share', special] })
  await program.waitForPage('pellvane://app/index.html')
})

after(async () => {
  await program?.stop()
  await trayer?.stop()
  await x?.stop()
  rmSync(scratch, { recursive: true, force: true })
})

// Hands a launch over, checks that it ended at once with status 0 and no
// window of its own, then waits until the running instance has handled it:
// launches are handled in order, so a sentinel launch that opens a window
// proves every earlier one has been dealt with.
let sentinels = 0
async function handOver (args, { cwd } = {}) {
  const result = await launchAgain(program, x.display, args, { cwd })
  assert.deepEqual({ code: result.code, signal: result.signal, stdout: result.stdout }, { code: 0, signal: null, stdout: '' })
  assert.doesNotMatch(result.stderr, /error while running Pellvane/)
  const sentinel = join(scratch, `sentinel-${++sentinels}`)
  await launchAgain(program, x.display, ['--share', sentinel])
  await program.waitForPage((u) => u === shareUrl(sentinel))
  return result
}

// Share windows other than the sentinels'.
async function shared () {
  return (await shareUrls(program)).filter((u) => !u.includes('sentinel-'))
}

describe('share windows from the command line', { skip: needsHooks }, () => {
  test('first launch with --share: the main window and a share window whose address carries the path', async () => {
    const page = await attachShare(program, shareUrl(special))
    try {
      assert.deepEqual((await program.pages()).map((t) => t.url).sort(), ['pellvane://app/index.html', shareUrl(special)].sort())
      assert.equal(shareUrl(special), 'pellvane://app/share.html?path=' + encodeURIComponent(special)
        .replace(/[!'()*]/g, (c) => '%' + c.charCodeAt(0).toString(16).toUpperCase()))
      const state = await sharePageState(page)
      assert.equal(state.path, special, 'the page reads the path back unchanged')
      assert.equal(state.heading, 'r\u00e9sum\u00e9 100% + & # ?.txt')
      assert.equal(state.optionsShown, true)
      assert.equal(state.title, 'Pellvane Share')
      assert.equal((await windowLabels(program)).length, 2)
      // Both windows are on the display: "Pellvane", 420 x 560.
      const shown = (await programWindows(x.display)).filter((w) => w.depth === 0 && w.name === 'Pellvane')
      assert.deepEqual(shown.map((w) => [w.width, w.height]), [[420, 560], [420, 560]])
    } finally {
      page.close()
    }
  })

  test('a later launch with --share hands over, ends with 0, and the running instance opens the window', async () => {
    const before = await programWindows(x.display)
    const result = await launchAgain(program, x.display, ['--share', report])
    assert.deepEqual([result.code, result.signal, result.stdout], [0, null, ''])
    const page = await attachShare(program, shareUrl(report))
    try {
      assert.equal((await sharePageState(page)).path, report)
      assert.equal((await programWindows(x.display)).filter((w) => w.depth === 0).length, before.filter((w) => w.depth === 0).length + 1)
    } finally {
      page.close()
    }
  })

  test('the same path again focuses the existing window: still one window, its share untouched', async () => {
    const page = await attachShare(program, shareUrl(report))
    try {
      await page.evaluate('window.__sameDocument = true')
      const link = await startSharing(page)
      await handOver(['--share', report])
      await handOver(['unrelated', '--share', report])
      assert.equal((await shareUrls(program)).filter((u) => u === shareUrl(report)).length, 1)
      assert.equal(await page.evaluate('window.__sameDocument'), true, 'the page was not reloaded')
      assert.equal(await page.evaluate('document.getElementById("link").value'), link)
      assert.match(await page.evaluate('document.getElementById("status").textContent'), /^Live — ready to share/)
    } finally {
      page.close()
    }
  })

  test('two spellings of one file give two windows', async () => {
    await handOver(['--share', `${scratch}/./report.pdf`])
    await handOver(['--share', `${scratch}//report.pdf`])
    const urls = await shared()
    for (const path of [report, `${scratch}/./report.pdf`, `${scratch}//report.pdf`]) {
      assert.equal(urls.filter((u) => u === shareUrl(path)).length, 1, path)
    }
  })

  test('launches without the option change nothing', async () => {
    const before = await shared()
    const labels = (await windowLabels(program)).length
    for (const args of [
      [], ['--share'], ['x', '--share'], [`--share=${special}`], ['--Share', special], ['/share', special], ['-share', special]
    ]) {
      const result = await handOver(args)
      assert.equal(result.code, 0, JSON.stringify(args))
    }
    assert.deepEqual(await shared(), before)
    assert.equal((await windowLabels(program)).length, labels + 7, 'only the sentinel windows were added')
  })

  test('--share "" opens a window whose page reports the missing path', async () => {
    await handOver(['--share', ''])
    const page = await attachShare(program, 'pellvane://app/share.html?path=')
    try {
      await waitUntil(() => page.evaluate('document.querySelector("#status .error")?.textContent'), { what: 'the error' })
      const state = await sharePageState(page)
      assert.equal(state.error, 'No file path provided.')
      assert.equal(state.optionsShown, false)
    } finally {
      page.close()
    }
  })

  test('only the first --share counts, and the element after it is the path whatever it looks like', async () => {
    await handOver(['--share', '--share', report], { cwd: scratch })
    await handOver(['a', '--share', '-v', '--share', special], { cwd: scratch })
    // Options of Qt's own are paths here too (relative ones, in the launch's folder).
    await handOver(['--share', '-reverse'], { cwd: scratch })
    const urls = await shared()
    for (const path of ['--share', '-v', '-reverse']) assert.ok(urls.includes(shareUrl(join(scratch, path))), path)
  })

  test('a relative path names the file in the later launch\'s folder, not in the running instance\'s', async () => {
    // The running instance's own folder holds a file of the same name.
    const own = join(process.cwd(), 'notes.txt')
    const ownExisted = existsSync(own)
    if (!ownExisted) writeFileSync(own, 'the running instance\'s notes')
    const elsewhere = join(scratch, 'public')
    mkdirSync(elsewhere, { recursive: true })
    writeFileSync(join(elsewhere, 'notes.txt'), 'public notes')
    try {
      await handOver(['--share', 'notes.txt'], { cwd: elsewhere })
      const urls = await shared()
      assert.ok(urls.includes(shareUrl(join(elsewhere, 'notes.txt'))), 'the later launch\'s file is shared')
      for (const other of ['notes.txt', own]) assert.ok(!urls.includes(shareUrl(other)), other)
      const page = await attachShare(program, shareUrl(join(elsewhere, 'notes.txt')))
      try {
        const state = await sharePageState(page)
        assert.deepEqual([state.path, state.optionsShown], [join(elsewhere, 'notes.txt'), true])
      } finally {
        page.close()
      }
    } finally {
      if (!ownExisted) rmSync(own, { force: true })
    }
  })
})

describe('first launches without a share window', { skip: needsHooks }, () => {
  for (const args of [['--share'], [`--share=${report}`]]) {
    test(`${JSON.stringify(args)}: only the main window`, async () => {
      const own = await Program.start({ display: x.display, args })
      try {
        await own.waitForPage('pellvane://app/index.html')
        // The set-up step has run before the hook can answer.
        assert.deepEqual(await windowLabels(own), ['main'])
        assert.deepEqual(await shareUrls(own), [])
      } finally {
        await own.stop()
      }
    })
  }
})
