// Starts the real program under Xvfb with Qt's remote debugging on a free
// loopback port, and drives it: its pages over the DevTools protocol, its test
// hooks over their local socket. Runs inside scripts/in-netns.sh.
import { spawn } from 'node:child_process'
import { mkdtempSync, rmSync } from 'node:fs'
import { createConnection, createServer } from 'node:net'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { setTimeout as sleep } from 'node:timers/promises'
import { CdpSession } from './cdp.mjs'
import { programPath } from './paths.mjs'

// The skip reason for tests that drive the program through its test hooks,
// false when the program was built with them.
export const needsHooks = process.env.PELLVANE_TEST_HOOKS === '1' ? false : 'needs PELLVANE_TEST_HOOKS'

export function freePort () {
  return new Promise((resolve, reject) => {
    const server = createServer()
    server.once('error', reject)
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address()
      server.close(() => resolve(port))
    })
  })
}

export async function waitUntil (check, { timeoutMs = 30000, intervalMs = 100, what = 'condition' } = {}) {
  const deadline = Date.now() + timeoutMs
  let lastError
  while (Date.now() < deadline) {
    try {
      const value = await check()
      if (value) return value
    } catch (err) {
      lastError = err
    }
    await sleep(intervalMs)
  }
  throw new Error(`timed out waiting for ${what}${lastError ? `: ${lastError.message}` : ''}`)
}

export class Program {
  // options: display (required), args, env (extra variables), program (path)
  static async start ({ display, args = [], env = {}, program = programPath, runtimeDir } = {}) {
    const debugPort = await freePort()
    const ownRuntimeDir = !runtimeDir
    runtimeDir ??= mkdtempSync(join(tmpdir(), 'pellvane-run-'))
    const hookSocket = join(runtimeDir, 'test-hook.sock')
    const childEnv = {
      ...process.env,
      DISPLAY: display,
      // Each run is its own user session: its own single-instance socket and
      // its own web engine profile.
      XDG_RUNTIME_DIR: runtimeDir,
      XDG_DATA_HOME: join(runtimeDir, 'data'),
      XDG_CACHE_HOME: join(runtimeDir, 'cache'),
      XDG_CONFIG_HOME: join(runtimeDir, 'config'),
      QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${debugPort}`,
      PELLVANE_TEST_HOOK_SOCKET: hookSocket,
      ...env
    }
    // Qt's web engine refuses to run as root with its sandbox on.
    if (process.getuid && process.getuid() === 0) childEnv.QTWEBENGINE_DISABLE_SANDBOX = '1'
    const startedAt = Date.now()
    const child = spawn(program, args, { env: childEnv, stdio: ['ignore', 'pipe', 'pipe'] })
    const p = new Program(child, { debugPort, runtimeDir, ownRuntimeDir, hookSocket, startedAt })
    return p
  }

  constructor (child, { debugPort, runtimeDir, ownRuntimeDir, hookSocket, startedAt }) {
    this.child = child
    this.debugPort = debugPort
    this.runtimeDir = runtimeDir
    this.ownRuntimeDir = ownRuntimeDir
    this.hookSocket = hookSocket
    this.startedAt = startedAt
    this.stdout = ''
    this.stderr = ''
    child.stdout.on('data', (d) => { this.stdout += d })
    child.stderr.on('data', (d) => { this.stderr += d })
    this.exited = new Promise((resolve) => {
      child.once('exit', (code, signal) => resolve({ code, signal }))
    })
    this.exitStatus = null
    this.exited.then((s) => { this.exitStatus = s })
  }

  get pid () { return this.child.pid }

  async listTargets () {
    const response = await fetch(`http://127.0.0.1:${this.debugPort}/json/list`)
    return response.json()
  }

  async pages () {
    return (await this.listTargets()).filter((t) => t.type === 'page')
  }

  // The first page whose URL satisfies `match` (a string prefix or predicate).
  async waitForPage (match, { timeoutMs = 30000 } = {}) {
    const test = typeof match === 'function' ? match : (url) => url.startsWith(match)
    return waitUntil(async () => {
      if (this.exitStatus) throw new Error(`program exited ${JSON.stringify(this.exitStatus)}: ${this.stderr}`)
      return (await this.pages()).find((t) => test(t.url))
    }, { timeoutMs, what: `a page matching ${match}` })
  }

  // A DevTools session on the page matching `match`, once its document is
  // loaded. A new page's first document can be a placeholder and its first
  // DevTools connection can be dropped: keep trying until the page itself
  // (with its bridge, on the shell's own origin) answers.
  async attach (match, { timeoutMs = 30000 } = {}) {
    const deadline = Date.now() + timeoutMs
    return waitUntil(async () => {
      const target = await this.waitForPage(match, { timeoutMs: Math.max(1000, deadline - Date.now()) })
      const session = await CdpSession.connect(target.webSocketDebuggerUrl)
      session.target = target
      const shellPage = target.url.startsWith('pellvane:')
      try {
        const ready = await session.evaluate(`document.readyState === "complete" &&
          (${!shellPage} || (location.protocol === "pellvane:" && typeof window.pellvane === "object"))`)
        if (ready) return session
      } catch {}
      session.close()
      return null
    }, { timeoutMs, what: 'the page to load' })
  }

  // Sends one request to the program's test hook and returns its answer.
  async hook (request, { timeoutMs = 10000 } = {}) {
    await waitUntil(() => new Promise((resolve) => {
      const probe = createConnection(this.hookSocket)
      probe.once('connect', () => { probe.destroy(); resolve(true) })
      probe.once('error', () => resolve(false))
    }), { timeoutMs, what: 'the test hook socket' })
    return new Promise((resolve, reject) => {
      const socket = createConnection(this.hookSocket)
      let buffer = ''
      const timer = setTimeout(() => { socket.destroy(); reject(new Error('test hook timed out')) }, timeoutMs)
      socket.on('data', (d) => {
        buffer += d
        const newline = buffer.indexOf('\n')
        if (newline >= 0) {
          clearTimeout(timer)
          socket.end()
          resolve(JSON.parse(buffer.slice(0, newline)))
        }
      })
      socket.on('error', (err) => { clearTimeout(timer); reject(err) })
      socket.write(JSON.stringify(request) + '\n')
    })
  }

  // Waits for the program to end by itself; returns { code, signal }.
  async waitForExit ({ timeoutMs = 30000 } = {}) {
    const timeout = sleep(timeoutMs).then(() => { throw new Error('the program did not end') })
    return Promise.race([this.exited, timeout])
  }

  async stop () {
    if (!this.exitStatus) {
      this.child.kill('SIGTERM')
      const ended = await Promise.race([this.exited, sleep(10000).then(() => null)])
      if (!ended) {
        this.child.kill('SIGKILL')
        await this.exited
      }
    }
    if (this.ownRuntimeDir) rmSync(this.runtimeDir, { recursive: true, force: true })
  }
}
