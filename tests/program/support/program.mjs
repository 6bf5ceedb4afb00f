// Starts the real program under Xvfb with Qt's remote debugging on a free
// loopback port, and drives it: its pages over the DevTools protocol, its test
// hooks over their local socket. Runs inside scripts/in-netns.sh.
import { spawn } from 'node:child_process'
import { mkdtempSync, readFileSync, readdirSync, readlinkSync, realpathSync, rmSync } from 'node:fs'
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

// An error that ends a wait at once: retrying cannot help (the program has
// ended, the page shows its own error).
export function giveUp (err) {
  const error = err instanceof Error ? err : new Error(String(err))
  error.giveUp = true
  return error
}

// Waits for a state: calls `check` until it returns something truthy. An
// error thrown by `check` is retried (the state may still come) and reported
// at the timeout, unless it was made by giveUp().
export async function waitUntil (check, { timeoutMs = 30000, intervalMs = 100, what = 'condition' } = {}) {
  const deadline = Date.now() + timeoutMs
  let lastError
  while (Date.now() < deadline) {
    try {
      const value = await check()
      if (value) return value
    } catch (err) {
      if (err?.giveUp) throw err
      lastError = err
    }
    await sleep(intervalMs)
  }
  throw new Error(`timed out waiting for ${what}${lastError ? ` (last error: ${lastError.message})` : ''}`)
}

// Whether the process `pid` (any process, not only a child) has ended. One
// that init adopted may linger as a zombie until reaped: that has ended too.
export function processEnded (pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8')
    return /^[ZX]$/.test(stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3))
  } catch {
    return true
  }
}

// A promise that rejects after `ms` unless cancelled; its timer does not keep
// the test process alive.
function timeLimit (ms, message) {
  let timer
  const promise = new Promise((resolve, reject) => {
    timer = setTimeout(() => reject(new Error(message)), ms)
    timer.unref()
  })
  return { promise, cancel: () => clearTimeout(timer) }
}

async function within (promise, ms, message) {
  const limit = timeLimit(ms, message)
  try {
    return await Promise.race([promise, limit.promise])
  } finally {
    limit.cancel()
  }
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
    const p = new Program(child, { debugPort, runtimeDir, ownRuntimeDir, hookSocket, startedAt, program })
    return p
  }

  constructor (child, { debugPort, runtimeDir, ownRuntimeDir, hookSocket, startedAt, program = programPath }) {
    this.child = child
    this.program = program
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

  // Throws (ending any wait) once the program has ended.
  assertRunning (doing) {
    if (this.exitStatus) {
      throw giveUp(new Error(`the program ended ${JSON.stringify(this.exitStatus)} ${doing ? `while ${doing}` : ''}; ` +
        `its standard error: ${this.stderr.slice(-2000)}`))
    }
  }

  async listTargets () {
    const response = await fetch(`http://127.0.0.1:${this.debugPort}/json/list`)
    return response.json()
  }

  async pages () {
    return (await this.listTargets()).filter((t) => t.type === 'page')
  }

  // The first page whose URL satisfies `match` (a string prefix or predicate).
  async waitForPage (match, { timeoutMs = 60000 } = {}) {
    const test = typeof match === 'function' ? match : (url) => url.startsWith(match)
    return waitUntil(async () => {
      this.assertRunning(`waiting for a page matching ${match}`)
      return (await this.pages()).find((t) => test(t.url))
    }, { timeoutMs, what: `a page matching ${match}` })
  }

  // A DevTools session on the page matching `match`, once its document is
  // loaded (and `ready`, an expression, holds in it). A new page's first
  // document can be a placeholder and its first DevTools connection can be
  // dropped: keep trying until the page itself (with its bridge, on the
  // shell's own origin) answers.
  async attach (match, { timeoutMs = 60000, ready = 'true' } = {}) {
    const deadline = Date.now() + timeoutMs
    return waitUntil(async () => {
      const target = await this.waitForPage(match, { timeoutMs: Math.max(1000, deadline - Date.now()) })
      const session = await CdpSession.connect(target.webSocketDebuggerUrl)
      session.target = target
      const shellPage = target.url.startsWith('pellvane:')
      try {
        const isReady = await session.evaluate(`document.readyState === "complete" &&
          (${!shellPage} || (location.protocol === "pellvane:" && typeof window.pellvane === "object")) &&
          (${ready})`)
        if (isReady) return session
      } catch {}
      session.close()
      return null
    }, { timeoutMs, what: `the page ${typeof match === 'string' ? match : match.toString()} to load` })
  }

  // Evaluates `expression` (by default the page's own close call) in the page
  // of `session` to close its window, and waits until that window is gone or
  // the program has ended because it was the last. Returns the program's exit
  // status, or null while it runs on.
  async closeWindowBy (session, expression = 'window.pellvane.closeWindow(), "closing"', { timeoutMs = 60000 } = {}) {
    const id = session.target.id
    try {
      await session.evaluateEnding(expression)
    } finally {
      session.close()
    }
    return waitUntil(async () => {
      if (this.exitStatus) return { exit: this.exitStatus }
      let pages
      try {
        pages = await this.pages()
      } catch (err) {
        // The DevTools server goes with the program: wait for its status.
        if (this.exitStatus) return { exit: this.exitStatus }
        throw err
      }
      return !pages.some((t) => t.id === id) && { exit: this.exitStatus }
    }, { timeoutMs, what: `the window of ${session.target.url} to close` }).then(({ exit }) => exit)
  }

  // Evaluates `expression`, which ends the program (app_exit, the last window
  // closing), in the page of `session`, and returns the exit status.
  async endBy (session, expression, { timeoutMs = 60000 } = {}) {
    try {
      await session.evaluateEnding(expression)
    } finally {
      session.close()
    }
    return this.waitForExit({ timeoutMs })
  }

  // Sends one request to the program's test hook and returns its answer. A
  // program that ends fails the request at once, with its status.
  async hook (request, { timeoutMs = 30000 } = {}) {
    await waitUntil(() => {
      this.assertRunning("waiting for the test hook's socket")
      return new Promise((resolve) => {
        const probe = createConnection(this.hookSocket)
        probe.once('connect', () => { probe.destroy(); resolve(true) })
        probe.once('error', () => resolve(false))
      })
    }, { timeoutMs, what: 'the test hook socket' })
    const answer = new Promise((resolve, reject) => {
      const socket = createConnection(this.hookSocket)
      let buffer = ''
      let settled = false
      const settle = (fn, value) => {
        if (settled) return
        settled = true
        clearTimeout(timer)
        socket.destroy()
        fn(value)
      }
      const timer = setTimeout(() => settle(reject, new Error(`test hook ${request.op}: no answer`)), timeoutMs)
      socket.on('data', (d) => {
        buffer += d
        const newline = buffer.indexOf('\n')
        if (newline >= 0) {
          try {
            settle(resolve, JSON.parse(buffer.slice(0, newline)))
          } catch (err) {
            settle(reject, err)
          }
        }
      })
      socket.on('error', (err) => settle(reject, new Error(`test hook ${request.op}: ${err.message}`)))
      socket.on('close', () => settle(reject, new Error(`test hook ${request.op}: the socket closed without an answer`)))
      socket.write(JSON.stringify(request) + '\n')
    })
    try {
      return await answer
    } catch (err) {
      // The program ending is the real cause: say so.
      await within(this.exited, 2000, 'still running').catch(() => {})
      this.assertRunning(`the test hook answered ${request.op}`)
      throw err
    }
  }

  // Waits for the program to end by itself; returns { code, signal }.
  async waitForExit ({ timeoutMs = 60000 } = {}) {
    return within(this.exited, timeoutMs, `the program did not end within ${timeoutMs} ms`)
  }

  // Other processes of this program in this test's session: the instances a
  // restart started, which are no children of the test.
  sessionProcesses () {
    let executable
    try {
      executable = realpathSync(this.program)
    } catch {
      return []
    }
    const found = []
    for (const entry of readdirSync('/proc')) {
      if (!/^\d+$/.test(entry) || Number(entry) === this.pid) continue
      try {
        if (readlinkSync(`/proc/${entry}/exe`) !== executable) continue
        const environ = readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0')
        if (environ.includes(`XDG_RUNTIME_DIR=${this.runtimeDir}`)) found.push(Number(entry))
      } catch {}
    }
    return found
  }

  // Ends the program (and, in a session of its own, every instance a restart
  // started) and removes its session folder. Never throws.
  async stop () {
    if (!this.exitStatus) {
      this.child.kill('SIGTERM')
      try {
        await within(this.exited, 20000, 'no exit after SIGTERM')
      } catch {
        this.child.kill('SIGKILL')
        await this.exited
      }
    }
    if (!this.ownRuntimeDir) return
    const others = this.sessionProcesses()
    for (const pid of others) {
      try { process.kill(pid, 'SIGTERM') } catch {}
    }
    try {
      await waitUntil(() => others.every(processEnded), { timeoutMs: 20000, what: 'the restarted instances to end' })
    } catch {
      for (const pid of others) {
        try { process.kill(pid, 'SIGKILL') } catch {}
      }
    }
    rmSync(this.runtimeDir, { recursive: true, force: true })
  }
}
