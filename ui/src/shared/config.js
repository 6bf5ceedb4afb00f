// Constants that peers and receivers see. Kept in one place so the download
// page and the share engine cannot drift apart.

// The public download page that share links open (an https origin and path,
// no trailing slash). The magnet URI follows after "/#".
export const DOWNLOAD_PAGE_BASE = 'https://pellvane.app/download'

// One ICE server entry with two public STUN servers, for WebRTC behind NAT.
export const ICE_SERVERS = [
  { urls: ['stun:stun.l.google.com:19302', 'stun:global.stun.twilio.com:3478'] }
]

// The WebSocket trackers among WebTorrent's default announce list. The
// engine adds its whole default list to every torrent it creates; the download
// page announces to these in case a link lost its "tr" parameters.
export const WEBSOCKET_TRACKERS = [
  'wss://tracker.btorrent.xyz',
  'wss://tracker.openwebtorrent.com',
  'wss://tracker.webtorrent.dev'
]
