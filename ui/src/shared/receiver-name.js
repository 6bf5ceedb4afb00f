// Who a receiver is, as the sender can tell: the download page names its
// browser and system in its extended handshake ("Chrome 141 on Android");
// any other client is named from its peer id ("-WW0300-…" is WebTorrent 3.0).
import { texts } from './contract.js'

const MAX_LENGTH = 60

// Azureus-style client codes seen among browser and desktop peers.
const CLIENTS = {
  WW: 'WebTorrent',
  WD: 'WebTorrent Desktop',
  qB: 'qBittorrent',
  TR: 'Transmission',
  UT: 'µTorrent',
  LT: 'libtorrent',
  lt: 'rTorrent',
  DE: 'Deluge',
  BT: 'BitTorrent',
  AZ: 'Vuze'
}

const decoder = new TextDecoder()

// The far side's text, so it is shown as text and never breaks the row.
function cleanText (value) {
  let text = typeof value === 'string' ? value : value instanceof Uint8Array ? decoder.decode(value) : ''
  // eslint-disable-next-line no-control-regex
  text = text.replace(/[\u0000-\u001f\u007f-\u009f\u2028\u2029]+/g, ' ').replace(/\s+/g, ' ').trim()
  return text.length > MAX_LENGTH ? `${text.slice(0, MAX_LENGTH - 1)}…` : text
}

// "-WW0300-" holds two digits of major and two of minor version.
function fromPeerId (peerIdHex) {
  if (typeof peerIdHex !== 'string' || peerIdHex.length < 16) return ''
  let prefix = ''
  for (let i = 0; i < 16; i += 2) prefix += String.fromCharCode(parseInt(peerIdHex.slice(i, i + 2), 16))
  const m = /^-([A-Za-z]{2})(\d{4})-$/.exec(prefix)
  if (!m || !CLIENTS[m[1]]) return ''
  const digits = m[2]
  const version = m[1] === 'WW' || m[1] === 'WD'
    ? `${Number(digits.slice(0, 2))}.${Number(digits.slice(2))}`
    : digits.split('').join('.')
  return `${CLIENTS[m[1]]} ${version}`
}

// wire: a bittorrent-protocol wire after its handshake.
export function receiverName (wire) {
  return cleanText(wire.peerExtendedHandshake?.v) || fromPeerId(wire.peerId) || texts.receiverUnknown
}

// The name without its version, for a sentence: "Chrome on Android".
export function shortReceiverName (name) {
  return name.replace(/^(.+?) \d+(?:\.\d+)*(?= on |$)/, '$1')
}
