// How a receiver is connected, from the selected ICE candidate pair of its
// peer connection: 'relayed' through a TURN server, 'local' on this network,
// or 'direct' across the internet.

const PRIVATE_V4 = [/^10\./, /^172\.(1[6-9]|2\d|3[01])\./, /^192\.168\./, /^127\./, /^169\.254\./]

function isPrivate (address) {
  if (typeof address !== 'string' || !address) return false
  const a = address.toLowerCase().replace(/^\[|\]$/g, '')
  // Browsers hide host addresses behind mDNS names, which only resolve nearby.
  if (a.endsWith('.local')) return true
  if (a === '::1' || /^f[cd][0-9a-f]{2}:/.test(a) || /^fe[89ab][0-9a-f]:/.test(a)) return true
  const v4 = a.startsWith('::ffff:') ? a.slice(7) : a
  return PRIVATE_V4.some((re) => re.test(v4))
}

function selectedPair (stats) {
  for (const s of stats.values()) {
    if (s.type === 'transport' && s.selectedCandidatePairId) return stats.get(s.selectedCandidatePairId)
  }
  // Browsers without the transport's pointer mark the pair itself.
  for (const s of stats.values()) {
    if (s.type === 'candidate-pair' && (s.selected || (s.nominated && s.state === 'succeeded'))) return s
  }
  return null
}

// stats: an RTCStatsReport (or a Map of the same entries). Null while no pair
// is selected.
export function connectionKind (stats) {
  const pair = selectedPair(stats)
  if (!pair) return null
  const local = stats.get(pair.localCandidateId)
  const remote = stats.get(pair.remoteCandidateId)
  if (!local || !remote) return null
  if (local.candidateType === 'relay' || remote.candidateType === 'relay') return 'relayed'
  const host = (c) => c.candidateType === 'host' || isPrivate(c.address ?? c.ip)
  return host(local) && host(remote) ? 'local' : 'direct'
}

// The peer connection under a torrent's wire, if it is a WebRTC one.
export function peerConnectionOf (torrent, wire) {
  for (const peer of torrent._peers?.values?.() ?? []) {
    if (peer.wire === wire) return peer.conn?._pc ?? null
  }
  return null
}
