// How receivers can reach a live share, in one line below its status: through
// a tracker (the engine's announce answers and failures), at a public address
// (a server-reflexive candidate from the STUN servers) and through a relay (a
// relay candidate from the TURN servers). Each part is 'pending', 'yes' or 'no'.
import { texts } from './contract.js'

// A probe whose servers never answer gives up after this long.
const PROBE_TIMEOUT_MS = 15000
// Some tracker failures come without an event (a socket the tracker closed):
// the trackers' state is read again this often.
const TRACKER_RECHECK_MS = 2000

const fill = (pattern, values) => pattern.replace(/\{(\w+)\}/g, (_, name) => values[name])

export function reachabilityText ({ tracker, publicAddress, relay }) {
  // With no tracker no one finds the share: the rest would only distract.
  if (tracker === 'no') return texts.reachNoTracker
  const part = (state, yes, no, pending) => ({ yes, no, pending }[state] ?? pending)
  let verdict = texts.reachChecking
  if (tracker === 'yes' && (publicAddress === 'yes' || relay === 'yes')) verdict = texts.reachYes
  else if (tracker === 'yes' && publicAddress === 'no' && relay === 'no') verdict = texts.reachLocalOnly
  return fill(texts.reachLine, {
    verdict,
    tracker: tracker === 'yes' ? texts.reachTrackerYes : texts.reachTrackerPending,
    publicAddress: part(publicAddress, texts.reachPublicYes, texts.reachPublicNo, texts.reachPublicPending),
    relay: part(relay, texts.reachRelayYes, texts.reachRelayNo, texts.reachRelayPending)
  })
}

// The torrent's WebSocket trackers (the UDP ones of a default list never run in a page).
function webSocketTrackers (torrent) {
  return (torrent.discovery?.tracker?._trackers ?? []).filter((t) => typeof t._openSocket === 'function')
}

// 'yes' once a tracker answered an announce, 'no' while every WebSocket
// tracker is down (it failed and waits to try again), else 'pending'. Call
// right after adding the torrent, so that no answer goes unseen.
export function watchTrackers (torrent, onChange, timers = globalThis) {
  let state = 'pending'
  let answered = false
  const update = () => {
    const trackers = webSocketTrackers(torrent)
    const allDown = trackers.length > 0 && trackers.every((t) => t.reconnecting || t.destroyed)
    if (allDown) answered = false
    const next = allDown ? 'no' : answered ? 'yes' : 'pending'
    if (next === state) return
    state = next
    onChange(state)
  }
  const onAnswer = () => {
    answered = true
    update()
  }
  torrent.on('trackerAnnounce', onAnswer)
  torrent.on('warning', update)
  const recheck = timers.setInterval(update, TRACKER_RECHECK_MS)
  return {
    get state () { return state },
    stop () {
      timers.clearInterval(recheck)
      torrent.removeListener('trackerAnnounce', onAnswer)
      torrent.removeListener('warning', update)
    }
  }
}

// Gathers candidates with the ICE servers on a peer connection of its own,
// which never connects anywhere. Resolves with what was found; stop() ends it
// early with what was found so far.
export function probeIceServers (iceServers, { RTCPeerConnection = globalThis.RTCPeerConnection, timers = globalThis } = {}) {
  const found = { publicAddress: false, relay: false }
  let finish = () => {}
  const done = new Promise((resolve) => {
    if (!iceServers.length || typeof RTCPeerConnection !== 'function') {
      resolve(found)
      return
    }
    let pc
    try {
      pc = new RTCPeerConnection({ iceServers })
    } catch {
      resolve(found)
      return
    }
    const timer = timers.setTimeout(() => finish(), PROBE_TIMEOUT_MS)
    finish = () => {
      finish = () => {}
      timers.clearTimeout(timer)
      pc.onicecandidate = null
      try { pc.close() } catch {}
      resolve(found)
    }
    pc.onicecandidate = (event) => {
      if (!event.candidate) return finish()
      const type = event.candidate.type ?? /\btyp (\w+)/.exec(event.candidate.candidate ?? '')?.[1]
      if (type === 'srflx') found.publicAddress = true
      if (type === 'relay') found.relay = true
    }
    pc.onicegatheringstatechange = () => { if (pc.iceGatheringState === 'complete') finish() }
    try {
      pc.createDataChannel('probe')
      pc.createOffer().then((offer) => pc.setLocalDescription(offer)).catch(() => finish())
    } catch {
      finish()
    }
  })
  return { done, stop: () => finish() }
}

// Keeps `el` telling how the share can be reached. The tracker part follows
// `trackers` (from watchTrackers); reprobe() checks the ICE servers again
// (after a fetch changed them). Nothing is written once stopped.
export function showReachability ({ el, trackers, iceServers, probe = probeIceServers }) {
  const state = { tracker: trackers.state, publicAddress: 'pending', relay: 'pending' }
  let stopped = false
  let current = null
  const show = () => {
    if (stopped || !el) return
    el.textContent = reachabilityText(state)
    el.classList.toggle('unreachable', state.tracker === 'no')
    el.hidden = false
  }
  const reprobe = () => {
    current?.stop()
    const mine = probe(iceServers())
    current = mine
    mine.done.then((found) => {
      if (current !== mine) return
      state.publicAddress = found.publicAddress ? 'yes' : 'no'
      state.relay = found.relay ? 'yes' : 'no'
      show()
    })
  }
  show()
  reprobe()
  return {
    trackerChanged (tracker) {
      state.tracker = tracker
      show()
    },
    reprobe,
    stop () {
      stopped = true
      current?.stop()
    }
  }
}
