// The plain pages of the share benchmark: the same engine as the program's
// pages (WebTorrent 3.0.21), with nothing of Pellvane around it.
//  - seedChosen(): seeds the File objects of the page's file input, read from
//    disk by the browser, with the engine's own hashing (create-torrent);
//  - receive(): downloads a magnet into a store that keeps nothing but a
//    SHA-256 of each piece, so that a share of any size can be checked whole.
// The program's engine (Chromium 102) needs the pages' polyfills first.
import '../../ui/src/shared/polyfills.js'
import WebTorrent from 'webtorrent/dist/webtorrent.min.js'
import calcPieceLength from 'piece-length'
import { ICE_SERVERS } from '../../ui/src/shared/config.js'
import { MEMORY_STORE_OPTS } from '../../ui/src/shared/memory-store.js'

// create-torrent's own limit, as the program's builder applies it.
const MAX_PIECE_LENGTH = 4 * 1024 * 1024

function newClient () {
  const client = new WebTorrent({ tracker: { rtcConfig: { iceServers: ICE_SERVERS } } })
  window.benchClient = client
  return client
}

// A read-only chunk store over the File objects themselves: the engine hashes
// the files once (as seed() does) and every block it serves is read from the
// file on disk, as the program serves its pieces, never held.
class FileStore {
  constructor (chunkLength, files) {
    this.chunkLength = chunkLength
    this.files = []
    let offset = 0
    for (const file of files) {
      this.files.push({ file, offset })
      offset += file.size
    }
    this.length = offset
  }

  get (index, opts, cb = () => {}) {
    if (typeof opts === 'function') return this.get(index, null, opts)
    const pieceStart = index * this.chunkLength
    const pieceLength = Math.min(this.chunkLength, this.length - pieceStart)
    const start = pieceStart + (opts?.offset || 0)
    const end = start + (opts?.length || pieceLength - (opts?.offset || 0))
    const parts = this.files
      .filter(({ file, offset }) => offset < end && offset + file.size > start)
      .map(({ file, offset }) => file.slice(Math.max(start - offset, 0), Math.min(end - offset, file.size)).arrayBuffer())
    Promise.all(parts).then((buffers) => {
      if (buffers.length === 1) return cb(null, new Uint8Array(buffers[0]))
      const out = new Uint8Array(end - start)
      let at = 0
      for (const b of buffers) { out.set(new Uint8Array(b), at); at += b.byteLength }
      cb(null, out)
    }, cb)
  }

  put (index, buf, cb = () => {}) { queueMicrotask(() => cb(new Error('read only'))) }
  close (cb = () => {}) { queueMicrotask(() => cb(null)) }
  destroy (cb) { this.close(cb) }
}

// store: 'file' (FileStore above) or 'memory' (every piece copied into memory,
// the pages' old way). Answers the time from the call to the engine's seed
// callback, and the magnet URI.
window.seedChosen = ({ store }) => {
  const files = [...document.getElementById('files').files]
  const started = performance.now()
  const client = newClient()
  const total = files.reduce((sum, f) => sum + f.size, 0)
  const opts = store === 'file'
    ? (() => {
        const pieceLength = Math.min(calcPieceLength(total), MAX_PIECE_LENGTH)
        return { pieceLength, preloadedStore: new FileStore(pieceLength, files), storeCacheSlots: 0 }
      })()
    : { ...MEMORY_STORE_OPTS }
  if (files.length > 1) opts.name = 'Small'
  return new Promise((resolve, reject) => {
    client.on('error', (err) => reject(String(err?.message || err)))
    client.seed(files, opts, (torrent) => {
      resolve({ ms: performance.now() - started, magnetURI: torrent.magnetURI, pieceLength: torrent.pieceLength })
    })
  })
}

// Keeps a SHA-256 of each piece the engine has verified and stored.
class DigestStore {
  constructor (chunkLength, opts = {}) {
    this.chunkLength = chunkLength
    this.digests = []
    this.pending = []
  }

  put (index, buf, cb = () => {}) {
    this.pending.push(crypto.subtle.digest('SHA-256', buf).then((d) => { this.digests[index] = new Uint8Array(d) }))
    queueMicrotask(() => cb(null))
  }

  get (index, opts, cb = () => {}) {
    if (typeof opts === 'function') return this.get(index, null, opts)
    const err = new Error('Chunk not found')
    err.notFound = true
    queueMicrotask(() => cb(err))
  }

  // SHA-256 over the pieces' SHA-256 digests, in piece order.
  async digest () {
    await Promise.all(this.pending)
    const all = new Uint8Array(this.digests.length * 32)
    this.digests.forEach((d, i) => all.set(d, i * 32))
    return hex(await crypto.subtle.digest('SHA-256', all))
  }

  close (cb = () => {}) { queueMicrotask(() => cb(null)) }
  destroy (cb) { this.close(cb) }
}

const hex = (buffer) => [...new Uint8Array(buffer)].map((b) => b.toString(16).padStart(2, '0')).join('')

// Downloads `magnetURI`; answers the times (ms from the call) of the torrent's
// metadata, its first received byte and its end, its length and piece
// length, and the digest of its pieces.
window.receive = (magnetURI) => {
  const started = performance.now()
  const client = newClient()
  return new Promise((resolve, reject) => {
    client.on('error', (err) => reject(String(err?.message || err)))
    const times = {}
    let store
    const Store = class extends DigestStore {
      constructor (...args) { super(...args); store = this }
    }
    const torrent = client.add(magnetURI, { store: Store, storeCacheSlots: 0 })
    torrent.on('metadata', () => { times.metadataMs = performance.now() - started })
    torrent.once('download', () => { times.firstByteMs = performance.now() - started })
    torrent.on('done', async () => {
      times.doneMs = performance.now() - started
      const digest = await store.digest()
      resolve({ ...times, length: torrent.length, pieceLength: torrent.pieceLength, digest })
      client.destroy()
    })
  })
}
