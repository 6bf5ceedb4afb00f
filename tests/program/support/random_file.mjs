// Files of random bytes for shares, written a block at a time.
import { createHash, randomBytes } from 'node:crypto'
import { closeSync, openSync, writeSync } from 'node:fs'
import { join } from 'node:path'

const BLOCK = 4 * 1024 * 1024

// Writes `size` random bytes to `name` in `dir`: { path, sha256 }.
export function randomFile (dir, name, size) {
  const path = join(dir, name)
  const hash = createHash('sha256')
  const fd = openSync(path, 'w')
  try {
    for (let done = 0; done < size;) {
      const block = randomBytes(Math.min(BLOCK, size - done))
      writeSync(fd, block)
      hash.update(block)
      done += block.length
    }
  } finally {
    closeSync(fd)
  }
  return { path, sha256: hash.digest('hex') }
}

export const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex')
