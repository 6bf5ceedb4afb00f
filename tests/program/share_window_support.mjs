// Helpers for the tests of share windows, later launches and the tray: the
// share page's address, later launches of the real program, a tray host
// (trayer) with xdotool on its icon and menu, and the test-only network set-up
// that lets a share window's page seed to a local receiver.
import { spawn } from 'node:child_process'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { typeText, x11 } from './support/x11.mjs'
import { programPath } from './support/paths.mjs'
import { giveUp, waitUntil } from './support/program.mjs'

export const SHARE_PAGE = 'pellvane://app/share.html'

// The share page's address for a path, encoded the way the program does:
// every UTF-8 byte except A-Z a-z 0-9 - . _ ~ as %XX (upper case).
export function shareUrl (path) {
  let encoded = ''
  for (const byte of Buffer.from(path, 'utf8')) {
    const c = String.fromCharCode(byte)
    encoded += /[A-Za-z0-9\-._~]/.test(c) ? c : '%' + byte.toString(16).toUpperCase().padStart(2, '0')
  }
  return `${SHARE_PAGE}?path=${encoded}`
}

// Inside the namespace the only interface is loopback: WebRTC may use it, and
// shows real host candidates rather than mDNS names.
export const LOCAL_WEBRTC_FLAGS = '--allow-loopback-in-peer-connection --disable-features=WebRtcHideLocalIpsWithMdns'

export async function shareUrls (program) {
  return (await program.pages()).map((t) => t.url).filter((u) => u.startsWith(SHARE_PAGE)).sort()
}

export async function windowLabels (program) {
  const answer = await program.hook({ op: 'windows' })
  return answer.windows.slice().sort()
}

// A later launch of the program for the running one's user session.
export function launchAgain (program, display, args, { cwd } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(programPath, args, {
      cwd,
      env: { ...process.env, DISPLAY: display, XDG_RUNTIME_DIR: program.runtimeDir },
      stdio: ['ignore', 'pipe', 'pipe']
    })
    let stdout = ''
    let stderr = ''
    child.stdout.on('data', (d) => { stdout += d })
    child.stderr.on('data', (d) => { stderr += d })
    const timer = setTimeout(() => { child.kill('SIGKILL'); reject(new Error('the later launch did not end')) }, 60000)
    child.once('error', reject)
    child.once('exit', (code, signal) => { clearTimeout(timer); resolve({ code, signal, stdout, stderr }) })
  })
}

// A DevTools session on the share page at `url`, once that document (not the
// window's first empty one) has listed its path: it shows the options, or why
// the share cannot be made.
export async function attachShare (program, url) {
  return program.attach((u) => u === url, {
    ready: `location.href === ${JSON.stringify(url)} && document.getElementById('optFileName') !== null &&
      (!document.getElementById('optionsView').hidden || !document.getElementById('shareView').hidden)`
  })
}

// Closes a page's window through the bridge, as its close button would, and
// waits until the window is gone (or the program has ended, when it was the
// last); returns the program's exit status then, null while it runs on.
export async function closePageWindow (program, url) {
  return program.closeWindowBy(await program.attach((u) => u === url))
}

// The page's own reading of its address and what it shows.
export async function sharePageState (session) {
  return session.evaluate(`({
    path: new URLSearchParams(location.search).get('path'),
    heading: document.getElementById('optFileName').textContent,
    optionsShown: !document.getElementById('optionsView').hidden,
    status: document.getElementById('status').textContent,
    error: document.querySelector('#status .error')?.textContent ?? null,
    title: document.title
  })`)
}

// Reloads a share page with the local tracker as its only announce address
// (test-only: the program itself never reloads a share page).
export async function useLocalTracker (session, trackerUrl) {
  await session.send('Page.enable')
  await session.send('Page.addScriptToEvaluateOnNewDocument', {
    source: `globalThis.WEBTORRENT_ANNOUNCE = [${JSON.stringify(trackerUrl)}]`
  })
  const loaded = session.waitFor('Page.loadEventFired')
  await session.send('Page.reload')
  await loaded
  await waitUntil(() => session.evaluate('Array.isArray(globalThis.WEBTORRENT_ANNOUNCE) && document.readyState === "complete"'),
    { what: 'the reloaded share page' })
}

// Fills the options, presses "Start sharing" and waits for the share link.
export async function startSharing (session, { maxDownloads, timeoutMs = 180000 } = {}) {
  await session.evaluate(`(() => {
    ${maxDownloads ? `document.getElementById('maxDownloads').value = ${JSON.stringify(String(maxDownloads))}` : ''}
    document.getElementById('startBtn').click()
  })()`)
  let status = null
  return waitUntil(async () => {
    const state = await session.evaluate(`(() => ({
      error: document.querySelector('#status .error')?.textContent ?? null,
      status: document.getElementById('status').textContent,
      link: document.getElementById('status').textContent.startsWith('Live — ready to share') && document.getElementById('link').value
    }))()`)
    // The page's own error is final: say it at once.
    if (state.error !== null) throw giveUp(new Error(`the share failed: ${state.error}`))
    status = state.status
    return state.link
  }, { timeoutMs, what: 'the share to go live' }).catch((err) => {
    throw status === null ? err : new Error(`${err.message}; the share window says "${status}"`)
  })
}

// trayer docked at the top right, as the desktop's notification area.
export async function startTrayer (display) {
  let lastError
  for (let attempt = 0; attempt < 3; attempt++) {
    const child = spawn('trayer', ['--edge', 'top', '--align', 'right', '--widthtype', 'pixel', '--width', '120',
      '--heighttype', 'pixel', '--height', '32', '--SetDockType', 'true', '--transparent', 'false'], {
      env: { ...process.env, DISPLAY: display }, stdio: ['ignore', 'ignore', 'pipe']
    })
    let stderr = ''
    child.stderr.on('data', (d) => { stderr += d })
    const stop = async () => {
      if (child.exitCode !== null || child.signalCode !== null) return
      child.kill('SIGTERM')
      await new Promise((resolve) => child.once('exit', resolve))
    }
    try {
      await waitUntil(async () => {
        if (child.exitCode !== null) throw new Error(`trayer ended with ${child.exitCode}: ${stderr}`)
        return /"panel": \("panel" "trayer"\)/.test(await x11(display, 'xwininfo', ['-root', '-tree']))
      }, { timeoutMs: 10000, what: 'the tray host' })
      return { stop }
    } catch (err) {
      lastError = new Error(`${err.message} (trayer said: ${stderr.trim()})`)
      await stop()
    }
  }
  throw lastError
}

// Every window of the program on the display: { id, name, x, y, width, height, depth },
// depth 0 for top-level windows; the tray icon sits deeper, inside the tray host.
export async function programWindows (display) {
  const tree = await x11(display, 'xwininfo', ['-root', '-tree'])
  const out = []
  for (const line of tree.split('\n')) {
    const m = line.match(/^(\s+)(0x[0-9a-f]+) "([^"]*)": \("pellvane" "Pellvane"\)\s+(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)/)
    if (!m) continue
    const info = await x11(display, 'xwininfo', ['-id', m[2]]).catch(() => '')
    if (!/Map State: IsViewable/.test(info)) continue
    out.push({
      id: m[2],
      name: m[3],
      width: Number(m[4]),
      height: Number(m[5]),
      x: Number(m[6]),
      y: Number(m[7]),
      depth: (m[1].length - 5) / 2
    })
  }
  return out
}

export async function trayIcon (display) {
  return waitUntil(async () => (await programWindows(display)).find((w) => w.depth > 0), { what: 'the tray icon' })
}

// The open tray menu: the program's small top-level window.
export async function openMenu (display) {
  return (await programWindows(display)).find((w) => w.depth === 0 && w.height < 150 && w.width < 400)
}

export async function xdo (display, ...args) {
  return x11(display, 'xdotool', args.map(String))
}

// Clicks the menu entry at `index` (0: share, 1: share_folder, 2: quit).
export async function chooseEntry (display, menu, index) {
  const row = menu.height / 3
  await xdo(display, 'mousemove', menu.x + Math.round(menu.width / 2), menu.y + Math.round(row * index + row / 2))
  await xdo(display, 'click', 1)
}

// Opens the menu with a click on the icon and chooses an entry.
export async function chooseFromTray (display, index) {
  const icon = await trayIcon(display)
  await xdo(display, 'mousemove', icon.x + Math.floor(icon.width / 2), icon.y + Math.floor(icon.height / 2))
  await xdo(display, 'click', 1)
  const menu = await waitUntil(() => openMenu(display), { what: 'the tray menu' })
  await chooseEntry(display, menu, index)
  await waitUntil(async () => !(await openMenu(display)), { what: 'the menu to close' })
}

// The dialog the tray opened: a top-level window of the program that is
// neither a page window nor the menu.
export async function waitForDialog (display) {
  return waitUntil(async () => (await programWindows(display)).find((w) => w.depth === 0 && w.name !== 'Pellvane' && w.height >= 150),
    { what: 'the file dialog' })
}

export async function dialogGone (display) {
  try {
    await waitUntil(async () => !(await programWindows(display)).some((w) => w.depth === 0 && w.name !== 'Pellvane' && w.height >= 150),
      { what: 'the dialog to close' })
  } catch (err) {
    const shot = join(tmpdir(), `pellvane-dialog-${process.pid}-${Date.now()}.png`)
    await x11(display, 'import', ['-window', 'root', shot]).catch(() => {})
    throw new Error(`${err.message}; windows ${JSON.stringify(await programWindows(display))}; screen in ${shot}`)
  }
}

// Gives the dialog the keyboard (there is no window manager to do it) and
// waits until the X server reports the focus there.
async function focusDialog (display) {
  const dialog = await waitForDialog(display)
  await waitUntil(async () => {
    await xdo(display, 'windowfocus', '--sync', dialog.id).catch(() => {})
    const focused = (await xdo(display, 'getwindowfocus', '-f').catch(() => '')).trim()
    return focused !== '' && Number(focused) === Number(dialog.id)
  }, { what: 'the keyboard focus on the dialog' })
  return dialog
}

// Types a path into the dialog's name field and confirms it.
export async function answerDialog (display, path) {
  await focusDialog(display)
  await xdo(display, 'key', 'ctrl+a')
  await typeText(display, path)
  await xdo(display, 'key', 'Return')
  await dialogGone(display)
}

export async function cancelDialog (display) {
  await focusDialog(display)
  await xdo(display, 'key', 'Escape')
  await dialogGone(display)
}
