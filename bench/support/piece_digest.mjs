// SHA-256 over the SHA-256 of each piece of a file, as the benchmarks' plain
// receiver page answers for what it received (it keeps no data, only this).
import { createHash } from 'node:crypto'
import { createReadStream } from 'node:fs'

export async function pieceDigest (path, pieceLength) {
  const digests = []
  let piece = createHash('sha256')
  let inPiece = 0
  for await (const chunk of createReadStream(path, { highWaterMark: 4 * 1024 * 1024 })) {
    for (let at = 0; at < chunk.length;) {
      const n = Math.min(pieceLength - inPiece, chunk.length - at)
      piece.update(chunk.subarray(at, at + n))
      at += n
      inPiece += n
      if (inPiece === pieceLength) { digests.push(piece.digest()); piece = createHash('sha256'); inPiece = 0 }
    }
  }
  if (inPiece) digests.push(piece.digest())
  return createHash('sha256').update(Buffer.concat(digests)).digest('hex')
}
