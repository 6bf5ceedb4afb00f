// Why no peer is connected, told in the user's words. Fed what the engine
// sees (tracker answers and failures, peer connections signalled, connected
// or failed) with the time of each; verdict() names the reason, or null
// while there is nothing to tell yet (or a peer is connected).

export const TRACKER_TEXT = "Can't reach the tracker — check this network's connection. Still trying…"
export const NOT_SHARING_TEXT = "The sender isn't sharing right now. This page will continue by itself when they are back."
export const NO_CONNECTION_RELAY_TEXT = 'The sender is online, but no connection can be made from this network (a relay was tried).'
export const NO_CONNECTION_TEXT = 'The sender is online, but no connection can be made from this network (no relay is set up).'
export const WEBRTC_OFF_TEXT = "This browser has WebRTC turned off, so it can't download from the sender."

export const VERDICT_TEXTS = {
  tracker: TRACKER_TEXT,
  'not-sharing': NOT_SHARING_TEXT,
  'no-connection-relay': NO_CONNECTION_RELAY_TEXT,
  'no-connection': NO_CONNECTION_TEXT,
  'webrtc-off': WEBRTC_OFF_TEXT
}

// A tracker that has neither let the page connect nor failed this long is
// taken as out of reach (a blackholed address can take minutes to fail).
export const TRACKER_WAIT_MS = 15000
// The tracker lists someone holding the share, yet no peer has sent an offer
// or answer this long after: nobody is there to answer.
export const OFFER_WAIT_MS = 15000
// A peer signalled this long ago and still not connected counts as failed
// for what is told (it may still connect): the engine gives up only after
// 25 s, and gathering through an unreachable TURN server costs 5 s more.
export const CONNECT_WAIT_MS = 15000

// relayConfigured(): whether the ICE servers of the moment name a TURN server.
export function diagnosis ({ now = Date.now(), relayConfigured = () => false } = {}) {
  // url → { state, complete }: 'pending' while connecting, 'open' once
  // connected, 'up' once it answered, 'down' after a failure.
  const trackers = new Map()
  // Since when no tracker is reachable: the start, or the last one going down.
  let noTrackerSince = now
  let webrtcOff = false
  const pending = new Map() // peer → when it was signalled; neither connected nor failed yet
  let nextPeer = 1
  let failures = 0 // signalled peers that never connected, since one last did
  let relaySeen = false
  let heldSince = null // since when a tracker lists someone holding the share
  let lastSignalAt = null
  let shown = null

  const tracker = (url) => {
    if (!trackers.has(url)) trackers.set(url, { state: 'pending', complete: null })
    return trackers.get(url)
  }
  const upTrackers = () => [...trackers.values()].filter((t) => t.state === 'up')
  const reachable = () => [...trackers.values()].some((t) => t.state === 'up' || t.state === 'open')

  // Every tracker the share announces to, once the engine has them.
  function knowTrackers (urls) {
    for (const url of urls) tracker(url)
  }

  // The tracker at `url` answered an announce; `complete` counts the peers
  // holding the whole share (anything but a count when the answer has none).
  function answered (url, complete, at = Date.now()) {
    const t = tracker(url)
    t.state = 'up'
    if (Number.isInteger(complete) && complete >= 0) t.complete = complete
    const counted = upTrackers().filter((u) => u.complete !== null)
    if (counted.some((u) => u.complete > 0)) {
      heldSince ??= at
    } else if (counted.length > 0) {
      // Whoever held it is gone; a new session starts from nothing.
      heldSince = null
      failures = 0
    }
  }

  // The page's connection to the tracker at `url` is open (it may not have
  // answered yet).
  function trackerOpen (url) {
    const t = tracker(url)
    if (t.state !== 'up') t.state = 'open'
  }

  function trackerDown (url, at = Date.now()) {
    const t = tracker(url)
    if (t.state === 'down') return
    const was = reachable()
    t.state = 'down'
    t.complete = null
    if (was && !reachable()) noTrackerSince = at
  }

  // An offer or answer came from a peer: a connection to it is being made.
  // Returns the peer's key for what becomes of it.
  function signalled (at = Date.now()) {
    const peer = nextPeer++
    pending.set(peer, at)
    lastSignalAt = at
    return peer
  }

  function peerConnected (peer) {
    pending.delete(peer)
    failures = 0
  }

  // relay: a relay candidate of this page's was among those tried.
  function peerFailed (peer, { relay = false } = {}) {
    if (!pending.delete(peer)) return
    failures++
    if (relay) relaySeen = true
  }

  function noWebRtc () {
    webrtcOff = true
  }

  function decide (at, connected, started) {
    if (webrtcOff) return 'webrtc-off'
    if (connected) return null
    if (!reachable()) {
      const all = [...trackers.values()]
      const allDown = all.length > 0 && all.every((t) => t.state === 'down')
      return allDown || at - noTrackerSince >= TRACKER_WAIT_MS ? 'tracker' : null
    }
    const up = upTrackers()
    const counted = up.filter((t) => t.complete !== null)
    if (counted.length > 0 && counted.every((t) => t.complete === 0)) return started ? null : 'not-sharing'
    // Once told, the verdict stands while new attempts are made.
    const told = shown === 'no-connection' || shown === 'no-connection-relay'
    const waits = [...pending.values()].map((since) => at - since)
    const stalled = waits.filter((ms) => ms >= CONNECT_WAIT_MS).length
    const trying = waits.length - stalled
    if (failures + stalled > 0 && (trying === 0 || told)) {
      return relaySeen || relayConfigured() ? 'no-connection-relay' : 'no-connection'
    }
    const silent = pending.size === 0 && failures === 0 && (lastSignalAt === null || lastSignalAt < heldSince)
    if (!started && heldSince !== null && silent && at - heldSince >= OFFER_WAIT_MS) return 'not-sharing'
    return null
  }

  // connected: a peer is connected. started: part of the share has arrived
  // (whether its sender left is then the sender-gone rule's to tell).
  function verdict (at = Date.now(), { connected = false, started = false } = {}) {
    shown = decide(at, connected, started)
    return shown
  }

  return { knowTrackers, answered, trackerOpen, trackerDown, signalled, peerConnected, peerFailed, noWebRtc, verdict }
}
