// A chunk store (abstract-chunk-store) that keeps a torrent's bytes in one
// private file, written and read by the page's worker. The file holds the
// torrent's bytes in order, so each file of the share is a slice of it.
// Beside it, one byte per piece marks the pieces written: a later visit reads
// (and the engine hashes again) only those, and a piece never written is
// not mistaken for one of zeros.
import { callWorker } from './worker-client.js'

export const SHARE_FILE = 'share'
export const HAVE_FILE = 'have'

export function privateStore (folder) {
  return class PrivateChunkStore {
    constructor (chunkLength, opts = {}) {
      this.chunkLength = Number(chunkLength)
      if (!this.chunkLength) throw new Error('First argument must be a chunk length')
      this.length = Number(opts.length) || 0
      this.lastChunkIndex = Math.ceil(this.length / this.chunkLength) - 1
      this.lastChunkLength = (this.length % this.chunkLength) || this.chunkLength
      this.closed = false
      const pieces = this.lastChunkIndex + 1
      this.have = new Uint8Array(pieces)
      this.ready = Promise.all([callWorker('open', { folder, file: SHARE_FILE }), callWorker('open', { folder, file: HAVE_FILE })])
        .then(() => callWorker('read', { folder, file: HAVE_FILE, at: 0, length: pieces }))
        .then((marks) => { this.have.set(marks.subarray(0, pieces)) })
    }

    chunkSize (index) {
      return index === this.lastChunkIndex ? this.lastChunkLength : this.chunkLength
    }

    put (index, buf, cb = () => {}) {
      if (this.closed) return queueMicrotask(() => cb(new Error('Storage is closed')))
      if (buf.length !== this.chunkSize(index)) return queueMicrotask(() => cb(new Error(`Chunk length must be ${this.chunkSize(index)}`)))
      // The worker takes the bytes over; the engine keeps no use for them.
      const bytes = buf.byteOffset === 0 && buf.byteLength === buf.buffer.byteLength ? buf : buf.slice()
      this.ready
        .then(() => callWorker('put', { folder, file: SHARE_FILE, marks: HAVE_FILE, index, at: index * this.chunkLength, bytes: new Uint8Array(bytes.buffer) }, { transfer: [bytes.buffer] }))
        .then(() => { this.have[index] = 1; cb(null) }, (err) => cb(err))
    }

    get (index, opts, cb = () => {}) {
      if (typeof opts === 'function') return this.get(index, null, opts)
      if (this.closed) return queueMicrotask(() => cb(new Error('Storage is closed')))
      const offset = opts?.offset || 0
      const length = opts?.length || this.chunkSize(index) - offset
      this.ready
        .then(() => {
          if (!this.have[index]) throw Object.assign(new Error('Chunk not found'), { notFound: true })
          return callWorker('read', { folder, file: SHARE_FILE, at: index * this.chunkLength + offset, length })
        })
        .then((bytes) => {
          if (bytes.length === length) return bytes
          throw Object.assign(new Error('Chunk not found'), { notFound: true })
        })
        .then((bytes) => cb(null, bytes), (err) => cb(err))
    }

    close (cb = () => {}) {
      if (this.closed) return queueMicrotask(() => cb(new Error('Storage is closed')))
      this.closed = true
      this.ready
        .then(() => Promise.all([callWorker('close', { folder, file: SHARE_FILE }), callWorker('close', { folder, file: HAVE_FILE })]))
        .then(() => cb(null), (err) => cb(err))
    }

    destroy (cb = () => {}) {
      this.close(cb)
    }
  }
}
