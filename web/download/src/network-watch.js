// Feeds the diagnosis what the engine sees of the network: each tracker's
// answers (with the count of peers holding the share) and failures, and each
// peer connection the tracker signalled, to its end.
import { VERDICT_TEXTS, diagnosis } from './diagnosis.js'

const RELAY_CANDIDATE = /\btyp relay\b/

// The torrent's WebSocket trackers (the UDP and HTTP ones never run in a page).
export function webSocketTrackers (torrent) {
  return (torrent.discovery?.tracker?._trackers ?? []).filter((t) => typeof t._openSocket === 'function')
}

// Whether a browser's WebRTC can make peer connections at all.
export function webRtcWorks (scope = globalThis) {
  const PeerConnection = scope.RTCPeerConnection || scope.webkitRTCPeerConnection || scope.mozRTCPeerConnection
  if (typeof PeerConnection !== 'function') return false
  try {
    new PeerConnection().close()
    return true
  } catch {
    return false
  }
}

// Call right after adding the torrent: the first answers come soon after.
// relayConfigured(): whether the ICE servers of the moment name a TURN server.
export function watchNetwork (torrent, { relayConfigured, clock = Date }) {
  const diag = diagnosis({ now: clock.now(), relayConfigured })
  let heard = null

  // The engine makes its tracker client right after the torrent's info-hash
  // event, before any socket opens.
  const hear = () => {
    const client = torrent.discovery?.tracker
    if (!client || client === heard) return
    heard = client
    diag.knowTrackers(webSocketTrackers(torrent).map((t) => t.announceUrl))
    client.on('update', (data) => diag.answered(data?.announce, data?.complete, clock.now()))
  }
  torrent.once('infoHash', () => queueMicrotask(hear))

  // Each WebRTC peer the engine adds was signalled through a tracker.
  torrent.on('peer', (conn) => {
    if (!conn || typeof conn !== 'object' || typeof conn.once !== 'function') return
    const key = diag.signalled(clock.now())
    let sdp = conn._pc?.localDescription?.sdp ?? ''
    conn.on('signal', (data) => { if (typeof data?.sdp === 'string') sdp = data.sdp })
    let ended = false
    const end = (connected) => {
      if (ended) return
      ended = true
      if (connected) diag.peerConnected(key)
      else diag.peerFailed(key, { relay: RELAY_CANDIDATE.test(sdp) })
    }
    conn.once('connect', () => end(true))
    // ICE failing shows as an error (ERR_ICE_CONNECTION_FAILURE,
    // ERR_CONNECTION_FAILURE); the engine's connect timeout as a close.
    conn.once('error', (err) => {
      if (err?.code === 'ERR_WEBRTC_SUPPORT' || err?.code === 'ERR_PC_CONSTRUCTOR') diag.noWebRtc()
      end(false)
    })
    conn.once('close', () => end(false))
  })

  return {
    noWebRtc: () => diag.noWebRtc(),
    // What the status line should say instead of waiting, or null.
    text ({ connected, started }) {
      hear()
      const now = clock.now()
      for (const t of webSocketTrackers(torrent)) {
        if (t.reconnecting || t.destroyed) diag.trackerDown(t.announceUrl, now)
        else if (t.socket?.connected) diag.trackerOpen(t.announceUrl)
      }
      const verdict = diag.verdict(now, { connected, started })
      return verdict ? VERDICT_TEXTS[verdict] : null
    }
  }
}
