// The desktop shell's file commands, played by node over fixture files, with
// the shell's own texts (from the shared contract, so they cannot drift).
// Pages reach it through the fake window.pellvane.
/* global MutationObserver -- in the page init script, which runs in the page */
import { readFile, readdir, stat, lstat } from 'node:fs/promises'
import { basename, join } from 'node:path'
import { texts } from '../../src/shared/contract.js'

export const NOT_GRANTED = texts.notGranted
export const IS_FOLDER = texts.isFolder
export const NOTHING = texts.nothingToShare

const byBytes = (a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b))

export class FakeShell {
  constructor () {
    this.granted = new Set()
    this.pickFilesResult = null
    this.pickFolderResult = null
    this.readFailures = new Map() // path → error text
    this.readDelayMs = 0
    this.names = new Map() // path → the name expand_paths gives it (what a hostile sender could send)
    this.pendingUpdate = null
    this.calls = []
  }

  grant (...paths) {
    for (const p of paths) this.granted.add(p)
  }

  async handle (command, args) {
    this.calls.push([command, args])
    switch (command) {
      case 'pick_files':
        if (this.pickFilesResult) this.grant(...this.pickFilesResult)
        return this.pickFilesResult
      case 'pick_folder':
        if (this.pickFolderResult) this.grant(this.pickFolderResult)
        return this.pickFolderResult
      case 'expand_paths':
        return this.expand(args.paths)
      case 'read_file_as_base64':
        return this.read(args.path)
      case 'update_check':
        return this.pendingUpdate // null: no newer release, the gate lets the page through
      default:
        throw new Error(`Command ${command} not found`)
    }
  }

  async expand (paths) {
    const out = []
    for (const p of paths) {
      if (!this.granted.has(p)) throw new Error(NOT_GRANTED)
      const info = await stat(p)
      if (!info.isDirectory()) out.push({ path: p, name: basename(p) })
      else await this.walk(p, basename(p), out)
    }
    if (out.length === 0) throw new Error(NOTHING)
    for (const e of out) {
      this.granted.add(e.path)
      if (this.names.has(e.path)) e.name = this.names.get(e.path)
    }
    return out
  }

  async walk (dir, prefix, out) {
    const names = (await readdir(dir)).sort(byBytes)
    for (const name of names) {
      const full = join(dir, name)
      const info = await lstat(full)
      if (info.isSymbolicLink()) continue
      if (info.isDirectory()) await this.walk(full, `${prefix}/${name}`, out)
      else out.push({ path: full, name: `${prefix}/${name}` })
    }
  }

  async read (path) {
    if (this.readDelayMs) await new Promise((resolve) => setTimeout(resolve, this.readDelayMs))
    if (!this.granted.has(path)) throw new Error(NOT_GRANTED)
    if (this.readFailures.has(path)) throw new Error(this.readFailures.get(path))
    if ((await stat(path)).isDirectory()) throw new Error(IS_FOLDER)
    return { data: (await readFile(path)).toString('base64'), name: basename(path) }
  }
}

// Runs in the page before any of its scripts: the bridge object (its calls go
// to the test's node side through the page's own origin), the
// drag-and-drop event source, a close-window counter and a status recorder.
export function pageInitScript ({ trackerUrl, bridgeUrl }) {
  globalThis.WEBTORRENT_ANNOUNCE = [trackerUrl]
  const listeners = new Map()
  window.__closeCount = 0
  window.pellvane = {
    invoke: (command, args) => fetch(bridgeUrl, { method: 'POST', body: JSON.stringify({ command, args: args ?? {} }) })
      .then((response) => response.json())
      .then((r) => r.ok ? r.value : Promise.reject(r.error)),
    listen: (event, handler) => {
      if (!listeners.has(event)) listeners.set(event, new Set())
      listeners.get(event).add(handler)
      return () => listeners.get(event).delete(handler)
    },
    closeWindow: () => { window.__closeCount++; return Promise.resolve() }
  }
  window.__emit = (event, payload) => { for (const h of listeners.get(event) ?? []) h(payload) }
  window.__listenerCount = () => [...listeners.values()].reduce((n, s) => n + s.size, 0)
  window.__statusLog = []
  window.__statusTimes = []
  window.__expiryLog = []
  document.addEventListener('DOMContentLoaded', () => {
    const record = (id, log, times) => {
      const el = document.getElementById(id)
      if (!el) return
      // Texts come from the records, so changes made in one task are all seen.
      const push = (text) => {
        if (log[log.length - 1] !== text) {
          log.push(text)
          times?.push(performance.now())
        }
      }
      new MutationObserver((records) => {
        for (const r of records) {
          if (r.target !== el) continue
          const added = [...r.addedNodes]
          if (added.length === 0 && r.removedNodes.length) push('')
          else if (added.length) push(added.map((n) => n.textContent).join(''))
        }
      }).observe(el, { childList: true })
    }
    record('status', window.__statusLog, window.__statusTimes)
    record('expiryEl', window.__expiryLog)
  })
}
