// Random data written to disk for a benchmark, 16 MiB at a time.
import { closeSync, openSync, writeSync } from 'node:fs'
import { randomFillSync } from 'node:crypto'

const BLOCK = 16 * 1024 * 1024

export function writeRandomFile (path, bytes) {
  const block = Buffer.alloc(Math.min(bytes, BLOCK))
  const fd = openSync(path, 'w')
  try {
    for (let done = 0; done < bytes;) {
      const n = Math.min(block.length, bytes - done)
      randomFillSync(block, 0, n)
      writeSync(fd, block, 0, n)
      done += n
    }
  } finally {
    closeSync(fd)
  }
  return path
}
