// Minimising windows on a display without a window manager.
import { execFile } from 'node:child_process'
import { promisify } from 'node:util'

const run = promisify(execFile)

// What a window manager does to minimise a window (ICCCM): it unmaps it and
// sets its WM_STATE to IconicState. There is no window manager on the test
// display, so the test does both itself.
const ICONIFY = `
import ctypes, sys
x = ctypes.cdll.LoadLibrary('libX11.so.6')
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
x.XUnmapWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x.XCloseDisplay.argtypes = [ctypes.c_void_p]
d = x.XOpenDisplay(None)
if not d: sys.exit('no display')
state = x.XInternAtom(d, b'WM_STATE', 0)
for w in sys.argv[1:]:
    data = (ctypes.c_long * 2)(3, 0)
    x.XChangeProperty(d, int(w), state, state, 32, 0, data, 2)
    x.XUnmapWindow(d, int(w))
x.XCloseDisplay(d)
`

export async function minimise (display, ids) {
  await run('python3', ['-c', ICONIFY, ...ids], { env: { ...process.env, DISPLAY: display } })
}
