// An in-memory chunk store (abstract-chunk-store interface). WebTorrent's
// browser default writes every piece to the origin-private file system: the
// desktop shell's origin refuses that, and the files are in memory already.

export class MemoryChunkStore {
  constructor (chunkLength, opts = {}) {
    this.chunkLength = Number(chunkLength)
    if (!this.chunkLength) throw new Error('First argument must be a chunk length')
    this.chunks = []
    this.closed = false
    const length = Number(opts.length)
    if (length > 0) {
      this.lastChunkIndex = Math.ceil(length / this.chunkLength) - 1
      this.lastChunkLength = (length % this.chunkLength) || this.chunkLength
    }
  }

  put (index, buf, cb = () => {}) {
    if (this.closed) return queueMicrotask(() => cb(new Error('Storage is closed')))
    const expected = index === this.lastChunkIndex ? this.lastChunkLength : this.chunkLength
    if (this.lastChunkIndex !== undefined && buf.length !== expected) {
      return queueMicrotask(() => cb(new Error(`Chunk length must be ${expected}`)))
    }
    this.chunks[index] = buf
    queueMicrotask(() => cb(null))
  }

  get (index, opts, cb = () => {}) {
    if (typeof opts === 'function') return this.get(index, null, opts)
    if (this.closed) return queueMicrotask(() => cb(new Error('Storage is closed')))
    const buf = this.chunks[index]
    if (!buf) {
      const err = new Error('Chunk not found')
      err.notFound = true
      return queueMicrotask(() => cb(err))
    }
    const offset = opts?.offset || 0
    const length = opts?.length || buf.length - offset
    queueMicrotask(() => cb(null, offset === 0 && length === buf.length ? buf : buf.subarray(offset, offset + length)))
  }

  close (cb = () => {}) {
    if (this.closed) return queueMicrotask(() => cb(new Error('Storage is closed')))
    this.closed = true
    this.chunks = null
    queueMicrotask(() => cb(null))
  }

  destroy (cb) {
    this.close(cb)
  }
}

// Seed and add options that keep a torrent's data in this store only.
export const MEMORY_STORE_OPTS = { store: MemoryChunkStore, storeCacheSlots: 0 }
