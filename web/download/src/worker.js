// The download page's worker: private-file reads and writes for the torrent's
// store, checksums for "Save all" and the opening of password packages, all
// off the page's main thread.
import { blobCrc32 } from './crc32.js'
import { openPackage } from './package-stream.js'
import { closeAll, closeFile, openFile, openedFile, readAt, writeAt } from './worker-files.js'

const PROGRESS_MS = 250

const ops = {
  open: async ({ folder, file }) => { await openFile(folder, file) },
  write: ({ folder, file, at, bytes }) => { writeAt(openedFile(folder, file), at, bytes) },
  // A piece, then its mark: a mark never stands for bytes not yet written.
  put: ({ folder, file, marks, index, at, bytes }) => {
    writeAt(openedFile(folder, file), at, bytes)
    writeAt(openedFile(folder, marks), index, new Uint8Array([1]))
  },
  read: ({ folder, file, at, length }) => readAt(openedFile(folder, file), at, length),
  close: ({ folder, file }) => closeFile(folder, file),
  closeAll: () => closeAll(),
  // Whether this browser lets a worker write private files in place.
  probe: async ({ folder }) => {
    try {
      writeAt(await openFile(folder, 'probe'), 0, new Uint8Array(1))
      closeFile(folder, 'probe')
      return true
    } catch {
      return false
    }
  },
  crc: async ({ blobs }, progress) => {
    const crcs = []
    for (const blob of blobs) crcs.push(await blobCrc32(blob, progress))
    return crcs
  },
  openPackage: async ({ folder, source, target, password, maxFiles }, progress) => {
    const out = await openFile(folder, target)
    try {
      return await openPackage(await openFile(folder, source), out, password, {
        maxFiles, onProgress: (done, total) => progress(done, total)
      })
    } catch (err) {
      out.truncate(0) // nothing of a package that did not open stays behind
      throw err
    } finally {
      closeFile(folder, source)
      closeFile(folder, target)
    }
  }
}

globalThis.onmessage = async ({ data: { id, op, args } }) => {
  let last = 0
  let sum = 0
  // Progress goes out at most every PROGRESS_MS, the last one always.
  const progress = (done, total) => {
    if (total === undefined) { sum += done; done = sum }
    const now = performance.now()
    if (now - last < PROGRESS_MS) return
    last = now
    globalThis.postMessage({ id, progress: { done, total } })
  }
  try {
    const result = await ops[op](args, progress)
    const transfer = result instanceof Uint8Array ? [result.buffer] : []
    globalThis.postMessage({ id, result }, transfer)
  } catch (err) {
    globalThis.postMessage({ id, error: { name: err?.name || 'Error', message: err?.message || String(err) } })
  }
}
