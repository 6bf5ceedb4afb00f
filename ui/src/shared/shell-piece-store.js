// A read-only chunk store (abstract-chunk-store interface) over the shell's
// piece route: the shell hashed the files and serves each piece's bytes at
// <routes.piecePrefix><token>/<index> on the page's own origin. The engine asks
// for 16 KiB blocks and a piece is up to 4 MiB, so the last pieces fetched
// are kept and a piece being fetched is fetched once for every block asking.
// XMLHttpRequest, not fetch(): fetch() on the shell's custom scheme is
// unreliable in its engine (Chromium 102).
import { routes } from './contract.js'

export const CHANGED_TEXT = 'A shared file has changed since it was shared — stop and share it again.'
const CACHED_PIECES = 2

export class ShellPieceStore {
  // opts: token (from share_build), length (the torrent's), onError(text)
  // for the page's status line; the engine adds its own keys, ignored here.
  // XMLHttpRequest and base stand in for the browser's in tests.
  constructor (chunkLength, opts = {}) {
    this.chunkLength = Number(chunkLength)
    if (!this.chunkLength) throw new Error('First argument must be a chunk length')
    if (!/^[0-9a-f]+$/.test(opts.token ?? '')) throw new Error('A piece store needs its share token')
    this.token = opts.token
    this.length = Number(opts.length) || 0
    this.pieceCount = Math.ceil(this.length / this.chunkLength)
    this.onError = typeof opts.onError === 'function' ? opts.onError : () => {}
    this.Xhr = opts.XMLHttpRequest ?? globalThis.XMLHttpRequest
    this.base = opts.base ?? ''
    this.cache = [] // [{ index, bytes }], most recent last
    this.inFlight = new Map() // index → { xhr, waiting: [callback] }
    this.closed = false
  }

  pieceLength (index) {
    return index === this.pieceCount - 1 ? this.length - index * this.chunkLength : this.chunkLength
  }

  get (index, opts, cb = () => {}) {
    if (typeof opts === 'function') return this.get(index, null, opts)
    if (this.closed) return queueMicrotask(() => cb(new Error('Storage is closed')))
    if (!Number.isInteger(index) || index < 0 || index >= this.pieceCount) {
      return queueMicrotask(() => cb(new Error(`No piece ${index} in this share`)))
    }
    const pieceLength = this.pieceLength(index)
    const offset = opts?.offset || 0
    const length = opts?.length || pieceLength - offset
    if (offset < 0 || length < 0 || offset + length > pieceLength) {
      return queueMicrotask(() => cb(new Error(`Range ${offset}+${length} is outside piece ${index}`)))
    }
    const slice = (bytes) => (offset === 0 && length === bytes.length ? bytes : bytes.subarray(offset, offset + length))
    const hit = this.cache.find((c) => c.index === index)
    if (hit) {
      this.remember(hit.index, hit.bytes)
      return queueMicrotask(() => cb(null, slice(hit.bytes)))
    }
    this.fetchPiece(index, (err, bytes) => (err ? cb(err) : cb(null, slice(bytes))))
  }

  fetchPiece (index, done) {
    const pending = this.inFlight.get(index)
    if (pending) return pending.waiting.push(done)
    const entry = { xhr: new this.Xhr(), waiting: [done] }
    this.inFlight.set(index, entry)
    const finish = (err, bytes) => {
      if (this.inFlight.get(index) !== entry) return
      this.inFlight.delete(index)
      if (this.closed) err = err ?? new Error('Storage is closed')
      else if (err) this.onError(err.message)
      else this.remember(index, bytes)
      for (const waiting of entry.waiting) waiting(err, bytes)
    }
    const { xhr } = entry
    xhr.open('GET', `${this.base}${routes.piecePrefix}${this.token}/${index}`)
    xhr.responseType = 'arraybuffer'
    // The shell refuses a piece by failing the request (its engine cannot
    // answer its scheme with a status); whatever does not bring the piece
    // means a file changed under the share.
    xhr.onload = () => {
      if (xhr.status !== 200) return finish(new Error(CHANGED_TEXT))
      const bytes = new Uint8Array(xhr.response ?? new ArrayBuffer(0))
      if (bytes.length !== this.pieceLength(index)) return finish(new Error(CHANGED_TEXT))
      finish(null, bytes)
    }
    xhr.onerror = () => finish(new Error(CHANGED_TEXT))
    xhr.onabort = () => finish(new Error('Storage is closed'))
    xhr.send()
  }

  remember (index, bytes) {
    this.cache = this.cache.filter((c) => c.index !== index)
    this.cache.push({ index, bytes })
    if (this.cache.length > CACHED_PIECES) this.cache.shift()
  }

  // A share's pieces come from its files, never from a peer.
  put (index, buf, cb = () => {}) {
    queueMicrotask(() => cb(new Error('This share is read only')))
  }

  close (cb = () => {}) {
    if (this.closed) return queueMicrotask(() => cb(new Error('Storage is closed')))
    this.closed = true
    this.cache = []
    for (const { xhr } of [...this.inFlight.values()]) xhr.abort()
    queueMicrotask(() => cb(null))
  }

  destroy (cb) {
    this.close(cb)
  }
}
