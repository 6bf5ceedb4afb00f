// The desktop shell's file commands, played by node over fixture files, with
// the shell's own texts (from the shared contract, so they cannot drift).
// Pages reach it through the fake window.pellvane.
/* global MutationObserver -- in the page init script, which runs in the page */
import { open, readFile, readdir, stat, lstat } from 'node:fs/promises'
import { basename, join } from 'node:path'
import { randomBytes } from 'node:crypto'
import { File } from 'node:buffer'
import createTorrent from 'create-torrent'
import parseTorrent from 'parse-torrent'
import { routes, texts } from '../../src/shared/contract.js'
import { baseName, isSingleFolder } from '../../src/shared/path-label.js'
import { buildPasswordPackage } from '../support/password-package-builder.mjs'

export const NOT_GRANTED = texts.notGranted
export const IS_FOLDER = texts.isFolder
export const NOTHING = texts.nothingToShare

const byBytes = (a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b))

export const PIECE_ROUTE = routes.piecePrefix

// Live share tokens of every fake shell (the piece route is the origin's).
const shares = new Map() // token → { files: [{ path, name, offset, length, seen }], pieceLength, length, pkg }

export class FakeShell {
  constructor () {
    this.granted = new Set()
    this.pickFilesResult = null
    this.pickFolderResult = null
    this.readFailures = new Map() // path → error text
    this.readDelayMs = 0
    this.readGate = null // path → promise a read waits for, to hold a build at a file
    this.names = new Map() // path → the name expand_paths gives it (what a hostile sender could send)
    this.listFailure = null // the text expand_paths refuses with, as the shell does a share too large to open
    this.reads = [] // the paths share_build read, in order
    this.pendingUpdate = null
    this.calls = []
    this.pieceAnswers = [] // [token, index, status] of every piece request; 0 for a refused one
  }

  grant (...paths) {
    for (const p of paths) this.granted.add(p)
  }

  // emit(message): a message to the page's onMessage, before the answer.
  async handle (command, args, emit = () => {}) {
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
      case 'share_build':
        return this.build(args, emit)
      case 'share_release':
        shares.delete(args.token)
        return null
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
      if (!info.isDirectory()) out.push({ path: p, name: basename(p), size: info.size })
      else await this.walk(p, basename(p), out)
    }
    if (out.length === 0) throw new Error(NOTHING)
    if (this.listFailure) throw new Error(this.listFailure)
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
      else out.push({ path: full, name: `${prefix}/${name}`, size: info.size })
    }
  }

  async read (path) {
    return { data: (await this.readBytes(path)).toString('base64'), name: basename(path) }
  }

  async readBytes (path) {
    if (this.readDelayMs) await new Promise((resolve) => setTimeout(resolve, this.readDelayMs))
    await this.readGate?.(path)
    if (!this.granted.has(path)) throw new Error(NOT_GRANTED)
    if (this.readFailures.has(path)) throw new Error(this.readFailures.get(path))
    if ((await stat(path)).isDirectory()) throw new Error(IS_FOLDER)
    return readFile(path)
  }

  // The shell's share_build: reads each file (with the read step's failures
  // and delay; `reads` logs them, so tests see which files a build read), makes the torrent WebTorrent's seed would make of
  // them (create-torrent, the page's old options), or of the password
  // package, and keeps the share under a fresh token for the piece route.
  async build ({ files: listed, password }, emit) {
    const n = listed.length
    if (n === 0) throw new Error(NOTHING)
    const bytesTotal = (await Promise.all(listed.map(async (f) => this.granted.has(f.path) ? (await stat(f.path)).size : 0))).reduce((a, b) => a + b, 0)
    let bytesDone = 0
    const progress = (phase, filesDone) => emit({ event: 'Progress', data: { phase, filesDone, fileCount: n, bytesDone, bytesTotal } })
    progress('reading', 0)
    const files = []
    for (let i = 0; i < n; i++) {
      this.reads.push(listed[i].path)
      const seen = await identity(listed[i].path)
      const content = await this.readBytes(listed[i].path)
      bytesDone += content.length
      const name = n === 1 ? baseName(listed[i].name) : listed[i].name
      files.push({ path: listed[i].path, name, content, seen })
      progress('reading', i + 1)
    }
    const inputs = files.map((f) => new File([f.content], f.name))
    const opts = { skipVerify: true, createdBy: 'WebTorrent/0300' }
    let pkg = null
    if (password) {
      bytesDone = 0
      progress('encrypting', n)
      pkg = Buffer.from(await (await buildPasswordPackage(inputs, password)).arrayBuffer())
      bytesDone = bytesTotal
      progress('encrypting', n)
    } else if (n > 1 && !isSingleFolder(inputs.map((f) => f.name))) {
      opts.name = 'Shared files'
    }
    const torrentFile = await new Promise((resolve, reject) => {
      createTorrent(pkg ? [new File([pkg], 'share.vorkel')] : inputs, opts, (err, buf) => (err ? reject(err) : resolve(buf)))
    })
    const parsed = await parseTorrent(torrentFile)
    // Torrent files back to disk files: the torrent leaves clutter out and
    // puts the files under its name.
    const prefix = opts.name ? `${opts.name}/` : ''
    const mapped = parsed.files.map((tf) => {
      const source = files.find((f) => prefix + f.name === tf.path)
      if (!pkg && !source) throw new Error(`fake shell: no file for ${tf.path}`)
      return { ...source, content: undefined, offset: tf.offset, length: tf.length }
    })
    const token = randomBytes(32).toString('hex')
    shares.set(token, { shell: this, files: pkg ? files : mapped, pieceLength: parsed.pieceLength, length: parsed.length, pkg })
    return {
      token,
      infoHash: parsed.infoHash,
      torrent: Buffer.from(torrentFile).toString('base64'),
      pieceLength: parsed.pieceLength,
      pieceCount: parsed.pieces.length,
      length: parsed.length,
      name: parsed.name,
      files: parsed.files.map(({ path, length, offset }) => ({ path, length, offset }))
    }
  }
}

// What tells a file changed under a share: its inode, size and change time.
async function identity (path) {
  const s = await stat(path)
  return `${s.ino}:${s.size}:${s.mtimeMs}:${s.ctimeMs}`
}

// GET <piecePrefix><token>/<index>: the piece's bytes, read from the files
// now (or from the package, for a password share). Like the shell, it refuses
// an unknown token or index and a share whose file changed by failing the
// request (no status at all: the page's XMLHttpRequest gets its error event).
export async function servePiece (req, res) {
  const [token, indexText] = req.url.slice(PIECE_ROUTE.length).split('/')
  const share = shares.get(token)
  const index = Number(indexText)
  const record = (status) => share?.shell.pieceAnswers.push([token, index, status])
  const refuse = () => { record(0); res.destroy() }
  if (!share || !/^\d+$/.test(indexText ?? '') || index * share.pieceLength >= share.length) return refuse()
  for (const f of share.files) {
    if (await identity(f.path).catch(() => '') !== f.seen) return refuse()
  }
  const start = index * share.pieceLength
  const end = Math.min(start + share.pieceLength, share.length)
  const answer = (bytes) => {
    record(200)
    res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Cache-Control': 'no-store' }).end(bytes)
  }
  if (share.pkg) return answer(share.pkg.subarray(start, end))
  const out = Buffer.alloc(end - start)
  for (const f of share.files) {
    const from = Math.max(start, f.offset)
    const to = Math.min(end, f.offset + f.length)
    if (from >= to) continue
    const handle = await open(f.path, 'r')
    try {
      await handle.read(out, from - start, to - from, from - f.offset)
    } finally {
      await handle.close()
    }
  }
  answer(out)
}

// Runs in the page before any of its scripts: the bridge object (its calls go
// to the test's node side through the page's own origin), the
// drag-and-drop event source, a close-window counter and a status recorder.
export function pageInitScript ({ trackerUrl, bridgeUrl }) {
  globalThis.WEBTORRENT_ANNOUNCE = [trackerUrl]
  const listeners = new Map()
  window.__closeCount = 0
  window.pellvane = {
    // The answer comes as JSON lines: messages for onMessage, then the result.
    // (getReader: the shell's engine has no async iteration of streams.)
    invoke: async (command, args, onMessage) => {
      const response = await fetch(bridgeUrl, { method: 'POST', body: JSON.stringify({ command, args: args ?? {} }) })
      const reader = response.body.getReader()
      const decoder = new TextDecoder()
      let text = ''
      for (;;) {
        const { done, value } = await reader.read()
        if (value) text += decoder.decode(value, { stream: true })
        let cut
        while ((cut = text.indexOf('\n')) >= 0) {
          const r = JSON.parse(text.slice(0, cut))
          text = text.slice(cut + 1)
          if ('message' in r) onMessage?.(r.message)
          else return r.ok ? r.value : Promise.reject(r.error)
        }
        if (done) return Promise.reject(new Error('the fake shell answered nothing'))
      }
    },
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
