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
