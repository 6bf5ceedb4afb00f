// The parts of a torrent the page works with itself: the info dictionary it
// keeps between visits, and which pieces hold a file.

const hex = (bytes) => Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('')

// The kept info dictionary when it is the share's (its SHA-1 is the
// info-hash), else null: a damaged one is fetched from the sender again.
export async function keptInfo (info, infoHash) {
  if (!info?.length) return null
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-1', info))
  return hex(digest) === infoHash ? info : null
}

// A torrent file holding just that info dictionary; the trackers come from
// the link.
export function torrentFileOf (info) {
  const head = new TextEncoder().encode('d4:info')
  const out = new Uint8Array(head.length + info.length + 1)
  out.set(head)
  out.set(info, head.length)
  out[out.length - 1] = 0x65 // "e"
  return out
}

// The first and last piece holding part of `file` ({ offset, length });
// first > last for an empty file, which needs none.
export function pieceRange ({ pieceLength }, { offset, length }) {
  if (!length) return [1, 0]
  return [Math.floor(offset / pieceLength), Math.floor((offset + length - 1) / pieceLength)]
}
