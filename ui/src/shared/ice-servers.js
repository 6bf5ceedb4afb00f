// ICE servers: the check that each is one the browser's peer connection takes
// as it is, and the servers fetched from `iceServersUrl` for the life of a
// share (a TURN service hands out credentials that last `ttl` seconds).

// stun:host[:port]; turn: and turns: may name their transport.
const ICE_URL = /^(stun|turns?):(\[[0-9a-f:.]+\]|[a-z0-9._-]+)(:\d{1,5})?(\?transport=(udp|tcp))?$/i

// The fetched servers are asked for again when four fifths of their time
// has passed, not sooner than this; a failed fetch is tried again after
// RETRY_MS. A fetch that hangs is given up after FETCH_TIMEOUT_MS.
const SOONEST_REFRESH_MS = 5000
const RETRY_MS = 30000
const FETCH_TIMEOUT_MS = 10000
// A timer cannot wait past 2^31 ms (a longer wait fires at once), and a
// lifetime of weeks would have the page ask again and again without pause:
// no wait is longer than a day.
export const LONGEST_WAIT_MS = 24 * 3600 * 1000

function isIceUrl (url) {
  const match = typeof url === 'string' && ICE_URL.exec(url)
  if (!match) return false
  if (match[1].toLowerCase() === 'stun' && match[4]) return false
  return !match[3] || (Number(match[3].slice(1)) >= 1 && Number(match[3].slice(1)) <= 65535)
}

// The server as the peer connection should get it, or null when the peer
// connection would refuse it (and with it the whole share).
export function iceServer (entry) {
  if (!entry || typeof entry !== 'object' || Array.isArray(entry)) return null
  const urls = typeof entry.urls === 'string' ? [entry.urls] : entry.urls
  if (!Array.isArray(urls) || urls.length === 0 || !urls.every(isIceUrl)) return null
  const server = { urls }
  for (const member of ['username', 'credential']) {
    if (entry[member] === undefined) continue
    if (typeof entry[member] !== 'string') return null
    server[member] = entry[member]
  }
  const needsCredentials = urls.some((url) => !/^stun:/i.test(url))
  if (needsCredentials && (server.username === undefined || server.credential === undefined)) return null
  return server
}

// What an iceServersUrl answers: { iceServers: [...], ttl: seconds }. The
// servers the browser would refuse are left out; null when none is left.
export function fetchedIceServers (answer) {
  if (!answer || typeof answer !== 'object' || !Array.isArray(answer.iceServers)) return null
  const servers = answer.iceServers.map(iceServer).filter(Boolean)
  if (servers.length === 0) return null
  const ttl = Number(answer.ttl)
  return { servers, ttlMs: Number.isFinite(ttl) && ttl > 0 ? ttl * 1000 : null }
}

// Peer connections made later take the new list: the engine hands this very
// object to each one it creates (see ice-servers-engine.test.mjs).
export function useIceServers (rtcConfig, servers) {
  rtcConfig.iceServers = servers.slice()
}

// Fetches the servers at once and again before they run out, keeping
// rtcConfig.iceServers the configured ones followed by the fetched ones.
// `ready` settles once the first fetch has ended either way; stop() ends
// the refreshing. onChange runs after each change of the list.
export function keepIceServersFresh ({
  url, configured, rtcConfig, onChange = () => {},
  fetch = globalThis.fetch, timers = globalThis
}) {
  let stopped = false
  let timer = null
  let expiry = null
  let fetched = []

  const apply = (servers) => {
    fetched = servers
    useIceServers(rtcConfig, [...configured, ...fetched])
    onChange(rtcConfig.iceServers)
  }
  const later = (ms, run) => {
    timers.clearTimeout(timer)
    timer = timers.setTimeout(run, Math.min(ms, LONGEST_WAIT_MS))
  }

  async function refresh () {
    let answer = null
    try {
      const response = await fetch(url, { cache: 'no-store', credentials: 'omit', signal: AbortSignal.timeout(FETCH_TIMEOUT_MS) })
      if (response.ok) answer = fetchedIceServers(await response.json())
    } catch {}
    if (stopped) return
    if (!answer) {
      // What was fetched before stays until its own time runs out.
      later(RETRY_MS, refresh)
      return
    }
    apply(answer.servers)
    timers.clearTimeout(expiry)
    expiry = null
    if (answer.ttlMs === null) return
    expiry = timers.setTimeout(() => { if (!stopped) apply([]) }, Math.min(answer.ttlMs, LONGEST_WAIT_MS))
    later(Math.max(answer.ttlMs * 0.8, SOONEST_REFRESH_MS), refresh)
  }

  const ready = refresh()
  return {
    ready,
    stop () {
      stopped = true
      timers.clearTimeout(timer)
      timers.clearTimeout(expiry)
    }
  }
}
