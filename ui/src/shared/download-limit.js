// A share's download limit: each peer that came to have every piece counts
// once; at `max` the share ends.
import { hasAllPieces } from './format.js'

// el may be missing. isStopped() tells that the share already ended, after
// which nothing more is counted.
export function limitDownloads (torrent, { max, el, isStopped, onReached }) {
  const counted = new WeakSet()
  let downloadCount = 0
  const showCount = () => { if (el) el.textContent = `${downloadCount}/${max} downloads used` }
  showCount()
  torrent.on('wire', (wire) => {
    const check = () => {
      if (isStopped() || counted.has(wire) || !hasAllPieces(wire, torrent.pieces.length)) return
      counted.add(wire)
      downloadCount++
      showCount()
      if (downloadCount >= max) onReached()
    }
    wire.on('have', check)
    wire.on('bitfield', check)
  })
}
