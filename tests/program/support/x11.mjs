// X11 helpers for tests: window lookup and properties through xdotool/xprop,
// screenshots and their colour count through ImageMagick.
import { execFile } from 'node:child_process'
import { promisify } from 'node:util'

const run = promisify(execFile)

export async function x11 (display, command, args) {
  const { stdout } = await run(command, args, { env: { ...process.env, DISPLAY: display } })
  return stdout
}

// Ids of the visible windows whose title is exactly `title`.
export async function windowsNamed (display, title) {
  try {
    const out = await x11(display, 'xdotool', ['search', '--onlyvisible', '--name', `^${title}$`])
    return out.split('\n').filter(Boolean)
  } catch {
    return [] // xdotool exits 1 when nothing matches
  }
}

export async function windowGeometry (display, id) {
  const out = await x11(display, 'xdotool', ['getwindowgeometry', '--shell', id])
  const get = (key) => Number(out.match(new RegExp(`^${key}=(\\d+)`, 'm'))[1])
  return { x: get('X'), y: get('Y'), width: get('WIDTH'), height: get('HEIGHT') }
}

// The size hints the window gives the window manager (min/max size).
export async function sizeHints (display, id) {
  const out = await x11(display, 'xprop', ['-id', id, 'WM_NORMAL_HINTS'])
  const size = (label) => {
    const m = out.match(new RegExp(`program specified ${label} size: (\\d+) by (\\d+)`))
    return m ? { width: Number(m[1]), height: Number(m[2]) } : null
  }
  return { min: size('minimum'), max: size('maximum') }
}

// Number of distinct colours in a PNG file (a blank capture has one).
export async function colourCount (pngPath) {
  const { stdout } = await run('identify', ['-format', '%k', pngPath])
  return Number(stdout.trim())
}

export async function captureRoot (display, pngPath) {
  await x11(display, 'import', ['-window', 'root', pngPath])
  return pngPath
}

// Characters given a key of their own, per display.
const ownKeys = new Map()

// Types `text` into the focused window. xdotool types a character missing
// from the keymap by remapping a spare key for that one stroke and restoring
// it at once; a busy client reads the keymap after the restore and loses the
// character. So every such character first gets a spare key for good, and
// xdotool then finds it in the keymap like any other.
export async function typeText (display, text, { delay = 15 } = {}) {
  const done = ownKeys.get(display) ?? new Set()
  ownKeys.set(display, done)
  const wanted = [...new Set(text)].filter((c) => c.codePointAt(0) > 0x7e && !done.has(c))
  if (wanted.length) {
    const spare = (await x11(display, 'xmodmap', ['-pke'])).split('\n')
      .map((line) => line.match(/^keycode\s+(\d+)\s*=\s*$/))
      .filter(Boolean)
      .map((m) => Number(m[1]))
      .filter((code) => code > 8)
    // The last spare key stays free for xdotool's own remapping.
    if (spare.length <= wanted.length) throw new Error(`no spare keys left to type ${JSON.stringify(text)}`)
    const expressions = wanted.flatMap((c, i) => {
      const cp = c.codePointAt(0)
      const keysym = '0x' + (cp < 0x100 ? cp : 0x1000000 + cp).toString(16)
      return ['-e', `keycode ${spare[i]} = ${keysym} ${keysym}`]
    })
    await x11(display, 'xmodmap', expressions)
    for (const c of wanted) done.add(c)
  }
  await x11(display, 'xdotool', ['type', '--delay', String(delay), text])
}
