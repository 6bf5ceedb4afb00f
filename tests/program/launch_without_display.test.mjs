// Launches from where there is no display, or no XDG_RUNTIME_DIR, and launches
// whose arguments look like Qt's own options:
// - without XDG_RUNTIME_DIR the running instance lives under the user's home,
//   so a folder another user created first in the temporary folder blocks
//   nothing;
// - a later launch without a display (ssh, a script) hands `--share <path>`
//   to the running instance and ends with 0; a first one ends with 101 and
//   the start-up error text, never a crash;
// - -platform, -reverse, -qwindowtitle ... given to the program act on
//   nothing, and `--share -platform` shares the file "-platform";
// - the main and share windows carry the program's icon.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { execFile, spawn } from 'node:child_process'
import { chmodSync, chownSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { promisify } from 'node:util'
import { programPath, repoRoot } from './support/paths.mjs'
import { needsHooks, Program, waitUntil } from './support/program.mjs'
import { x11 } from './support/x11.mjs'
import { startXvfb } from './support/xvfb.mjs'
import { attachShare, openMenu, programWindows, sharePageState, shareUrl, shareUrls, trayIcon, windowLabels, xdo } from './share_window_support.mjs'

const run = promisify(execFile)
const scratch = mkdtempSync(join(tmpdir(), 'pellvane-no-display-'))
const shared = join(scratch, 'report from ssh.txt')
writeFileSync(shared, 'report')

// The temporary folder as another local user left it: the name the program
// once used for its instance, taken first and not ours.
const tmp = join(scratch, 'tmp')
const taken = join(tmp, `pellvane-${process.getuid()}`)
mkdirSync(taken, { recursive: true })
if (process.getuid() === 0) chownSync(taken, 65534, 65534)
chmodSync(taken, 0o755)
chmodSync(tmp, 0o1777)

// A session without XDG_RUNTIME_DIR: the state folder is the instance's.
const noRuntimeEnv = { XDG_RUNTIME_DIR: undefined, TMPDIR: tmp, XDG_STATE_HOME: join(scratch, 'state') }

// The environment of a terminal without any display.
function withoutDisplay (env) {
  const out = { ...process.env, ...env }
  for (const name of ['DISPLAY', 'WAYLAND_DISPLAY', 'QT_QPA_PLATFORM', 'XDG_SESSION_TYPE']) delete out[name]
  for (const [name, value] of Object.entries(out)) if (value === undefined) delete out[name]
  if (process.getuid() === 0) out.QTWEBENGINE_DISABLE_SANDBOX = '1'
  return out
}

function launch (args, env) {
  return new Promise((resolve, reject) => {
    const child = spawn(programPath, args, { env, stdio: ['ignore', 'pipe', 'pipe'] })
    let stdout = ''
    let stderr = ''
    child.stdout.on('data', (d) => { stdout += d })
    child.stderr.on('data', (d) => { stderr += d })
    const timer = setTimeout(() => { child.kill('SIGKILL'); reject(new Error(`the launch did not end: ${stderr}`)) }, 60000)
    child.once('error', reject)
    child.once('exit', (code, signal) => { clearTimeout(timer); resolve({ code, signal, stdout, stderr }) })
  })
}

// A display number nobody serves.
function unusedDisplay () {
  return `:${40000 + (process.pid % 20000)}`
}

// trayer docked at the top centre: a menu that opens at the pointer there has
// room on both sides, so its side shows the layout direction.
async function startCentredTrayer (display) {
  const child = spawn('trayer', ['--edge', 'top', '--align', 'center', '--widthtype', 'pixel', '--width', '120',
    '--heighttype', 'pixel', '--height', '32', '--SetDockType', 'true', '--transparent', 'false'], {
    env: { ...process.env, DISPLAY: display }, stdio: 'ignore'
  })
  await waitUntil(async () => /"panel": \("panel" "trayer"\)/.test(await x11(display, 'xwininfo', ['-root', '-tree'])),
    { timeoutMs: 10000, what: 'the tray host' })
  return {
    async stop () {
      if (child.exitCode !== null || child.signalCode !== null) return
      child.kill('SIGTERM')
      await new Promise((resolve) => child.once('exit', resolve))
    }
  }
}

// The 32 x 32 picture of _NET_WM_ICON as ARGB numbers, and every size it holds.
async function windowIcon (display, id) {
  const out = await x11(display, 'xprop', ['-id', id, '-notype', '-f', '_NET_WM_ICON', '32c', '=$0+', '_NET_WM_ICON'])
  const values = out.slice(out.indexOf('=') + 1).split(',').map((v) => Number(v.trim()))
  const sizes = []
  let small = null
  for (let at = 0; at + 2 <= values.length;) {
    const [width, height] = [values[at], values[at + 1]]
    sizes.push(`${width}x${height}`)
    if (width === 32 && height === 32) small = values.slice(at + 2, at + 2 + width * height)
    at += 2 + width * height
  }
  return { sizes, small }
}

// icons/32x32.png as ARGB numbers, the form of _NET_WM_ICON.
async function iconFilePixels () {
  const { stdout } = await run('convert', [join(repoRoot, 'icons', '32x32.png'), '-depth', '8', 'rgba:-'], { encoding: 'buffer' })
  const pixels = []
  for (let i = 0; i < stdout.length; i += 4) {
    pixels.push(((stdout[i + 3] << 24) | (stdout[i] << 16) | (stdout[i + 1] << 8) | stdout[i + 2]) >>> 0)
  }
  return pixels
}

// Equal ARGB pixels, up to the rounding of the premultiplied form the window
// system's copy went through (a transparent pixel keeps no colour).
function samePixel (a, b) {
  const alpha = a >>> 24
  if (alpha !== b >>> 24) return false
  return [16, 8, 0].every((shift) => Math.abs(((a >>> shift) & 255) - ((b >>> shift) & 255)) * alpha <= 2 * 255)
}

let x

before(async () => {
  if (needsHooks) return
  x = await startXvfb()
})

after(async () => {
  await x?.stop()
  rmSync(scratch, { recursive: true, force: true })
})

describe("arguments that look like Qt's options are the program's own", { skip: needsHooks }, () => {
  test('-platform offscreen: the windows are on the display, with the program\'s icon; --share -platform shares "-platform"', async () => {
    const program = await Program.start({ display: x.display, args: ['-platform', 'offscreen', '--share', '-platform'] })
    try {
      await program.waitForPage('pellvane://app/index.html')
      const page = await attachShare(program, shareUrl('-platform'))
      try {
        assert.equal((await sharePageState(page)).heading, '-platform')
      } finally {
        page.close()
      }
      assert.equal((await windowLabels(program)).length, 2)
      const windows = await waitUntil(async () => {
        const shown = (await programWindows(x.display)).filter((w) => w.depth === 0 && w.name === 'Pellvane')
        return shown.length === 2 && shown
      }, { what: 'the main and the share window on the X display' })
      const expected = await iconFilePixels()
      for (const window of windows) {
        const icon = await windowIcon(x.display, window.id)
        assert.ok(icon.sizes.includes('32x32') && icon.sizes.includes('128x128'), `icon sizes ${icon.sizes}`)
        assert.equal(icon.small?.length, expected.length, 'a 32 x 32 icon')
        const differing = expected.filter((pixel, i) => !samePixel(pixel, icon.small[i]))
        assert.deepEqual(differing, [], 'the 32 x 32 icon is icons/32x32.png')
      }
    } finally {
      await program.stop()
    }
  })

  test('-qwindowtitle and -qwindowgeometry: the main window keeps its title and size', async () => {
    const program = await Program.start({
      display: x.display, args: ['-qwindowtitle', 'Taken', '-qwindowgeometry', '200x100+0+0', '-style', 'windows']
    })
    try {
      await program.waitForPage('pellvane://app/index.html')
      const [main] = await waitUntil(async () => {
        const shown = (await programWindows(x.display)).filter((w) => w.depth === 0 && w.height > 90)
        return shown.length === 1 && shown
      }, { what: 'the main window' })
      assert.deepEqual([main.name, main.width, main.height], ['Pellvane', 420, 560])
    } finally {
      await program.stop()
    }
  })

  test('-reverse: the tray menu still opens to the right of the pointer', async () => {
    const trayer = await startCentredTrayer(x.display)
    const program = await Program.start({ display: x.display, args: ['-reverse'] })
    try {
      await program.waitForPage('pellvane://app/index.html')
      const icon = await trayIcon(x.display)
      const pointer = { x: icon.x + Math.floor(icon.width / 2), y: icon.y + Math.floor(icon.height / 2) }
      await xdo(x.display, 'mousemove', pointer.x, pointer.y)
      await xdo(x.display, 'click', 1)
      const menu = await waitUntil(() => openMenu(x.display), { what: 'the tray menu' })
      // Left to right: the menu's left edge is at the pointer; right to left, its right edge.
      assert.ok(Math.abs(menu.x - pointer.x) <= 2, `menu at x ${menu.x}..${menu.x + menu.width}, pointer at ${pointer.x}`)
      await xdo(x.display, 'key', 'Escape')
      await waitUntil(async () => !(await openMenu(x.display)), { what: 'the menu to close' })
    } finally {
      await program.stop()
      await trayer.stop()
    }
  })
})

describe('without XDG_RUNTIME_DIR, and later launches without a display', { skip: needsHooks }, () => {
  let program

  before(async () => {
    program = await Program.start({ display: x.display, env: noRuntimeEnv })
  })
  after(async () => { await program?.stop() })

  test('the program starts although the old instance folder in the temporary folder belongs to someone else', async () => {
    await program.waitForPage('pellvane://app/index.html')
    assert.deepEqual(await windowLabels(program), ['main'])
  })

  test('a later launch with --share and no display hands over, ends with 0, and the running instance opens the window', async () => {
    await program.waitForPage('pellvane://app/index.html')
    const result = await launch(['--share', shared], withoutDisplay(noRuntimeEnv))
    assert.deepEqual({ code: result.code, signal: result.signal, stdout: result.stdout }, { code: 0, signal: null, stdout: '' })
    assert.doesNotMatch(result.stderr, /error|abort|could not connect/i)
    const page = await attachShare(program, shareUrl(shared))
    try {
      assert.equal((await sharePageState(page)).path, shared)
    } finally {
      page.close()
    }
    assert.deepEqual(await shareUrls(program), [shareUrl(shared)])
  })
})

describe('a first launch without a display', { skip: needsHooks }, () => {
  for (const [what, env] of [
    ['no DISPLAY or WAYLAND_DISPLAY', {}],
    ['a DISPLAY nobody serves', { DISPLAY: unusedDisplay() }]
  ]) {
    test(`${what}: the start-up error text and status 101`, async () => {
      const runtime = mkdtempSync(join(tmpdir(), 'pellvane-run-'))
      try {
        const result = await launch(['--share', shared], withoutDisplay({ XDG_RUNTIME_DIR: runtime, ...env }))
        assert.deepEqual({ code: result.code, signal: result.signal }, { code: 101, signal: null }, result.stderr)
        assert.match(result.stderr, /^error while running Pellvane: \S.*$/m)
        assert.equal(result.stdout, '')
      } finally {
        rmSync(runtime, { recursive: true, force: true })
      }
    })
  }
})
