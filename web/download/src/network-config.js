// Where the page finds its peers: network.json beside index.html (a hub
// writes one; a plain copy of the page has none) names trackers, ICE servers
// and an address that hands out TURN credentials. Only these three keys are
// read, each entry checked on its own; everything else keeps the built-in
// defaults.
import { ICE_SERVERS, WEBSOCKET_TRACKERS } from '@pellvane/shared/config.js'
import { iceServer as peerConnectionTakes } from '@pellvane/shared/ice-servers.js'

export const NETWORK_FILE = 'network.json'
// Far more than any real configuration; a larger file is taken as broken.
export const MAX_FILE_BYTES = 64 * 1024
export const MAX_TRACKERS = 16
export const MAX_ICE_SERVERS = 16
export const MAX_SERVER_URLS = 8
const MAX_URL_LENGTH = 2048
const MAX_SECRET_LENGTH = 1024
// A host that never answers must not keep the page from joining.
const LOAD_TIMEOUT_MS = 5000

export function defaultNetwork () {
  return {
    trackers: WEBSOCKET_TRACKERS.slice(),
    iceServers: ICE_SERVERS.map((s) => ({ ...s, urls: [...s.urls] })),
    iceServersUrl: null
  }
}

function absoluteUrl (value, base) {
  if (typeof value !== 'string' || value.length === 0 || value.length > MAX_URL_LENGTH) return null
  try {
    const url = new URL(value, base)
    return url.username || url.password ? null : url
  } catch {
    return null
  }
}

export function trackerUrl (value) {
  const url = absoluteUrl(value)
  return url && (url.protocol === 'ws:' || url.protocol === 'wss:') && url.hostname && !url.hash ? value : null
}

// A fresh RTCIceServer of only what the peer connection takes (anything
// else would make it throw, and with it the whole share), of a sane size;
// or null.
export function iceServer (entry) {
  if (!entry || typeof entry !== 'object') return null
  const urls = [entry.urls].flat()
  if (urls.length > MAX_SERVER_URLS || urls.some((url) => typeof url === 'string' && url.length > MAX_URL_LENGTH)) return null
  if ([entry.username, entry.credential].some((value) => typeof value === 'string' && value.length > MAX_SECRET_LENGTH)) return null
  const server = peerConnectionTakes(entry)
  return server && { ...server, urls: server.urls.slice() }
}

export const namesRelay = (servers) => servers.some((s) => s.urls.some((url) => /^turns?:/i.test(url)))

// Credentials are fetched over https, or from the page's own origin.
export function iceServersUrl (value, pageUrl) {
  const url = absoluteUrl(value, pageUrl)
  if (!url) return null
  const page = new URL(pageUrl)
  return url.protocol === 'https:' || url.origin === page.origin ? url.href : null
}

// Lists keep their good entries: one bad entry does not cost the others.
function list (value, max, check, what, problems) {
  if (!Array.isArray(value)) {
    problems.push(`${what} is not a list`)
    return null
  }
  if (value.length > max) problems.push(`${what} has more than ${max} entries; the rest are ignored`)
  const out = []
  for (const entry of value.slice(0, max)) {
    const good = check(entry)
    if (good === null) problems.push(`${what}: ignored ${JSON.stringify(entry)?.slice(0, 200)}`)
    else out.push(good)
  }
  return out
}

// The settings a parsed network.json gives, and what was wrong with it.
export function networkFromJson (value, pageUrl) {
  const network = defaultNetwork()
  const problems = []
  if (!value || typeof value !== 'object' || Array.isArray(value)) {
    return { network, problems: ['it is not a JSON object'] }
  }
  const has = (key) => Object.prototype.hasOwnProperty.call(value, key)
  if (has('trackers')) {
    const trackers = list(value.trackers, MAX_TRACKERS, trackerUrl, 'trackers', problems)
    if (trackers) network.trackers = [...new Set(trackers)]
  }
  if (has('iceServers')) {
    const servers = list(value.iceServers, MAX_ICE_SERVERS, iceServer, 'iceServers', problems)
    if (servers) network.iceServers = servers
  }
  if (has('iceServersUrl') && value.iceServersUrl !== null) {
    network.iceServersUrl = iceServersUrl(value.iceServersUrl, pageUrl)
    if (!network.iceServersUrl) problems.push('iceServersUrl is not an https address')
  }
  return { network, problems }
}

async function cappedText (response, max) {
  const reader = response.body?.getReader?.()
  if (!reader) {
    const text = await response.text()
    return text.length > max ? null : text
  }
  const chunks = []
  let size = 0
  for (;;) {
    const { done, value } = await reader.read()
    if (done) break
    size += value.length
    if (size > max) {
      reader.cancel().catch(() => {})
      return null
    }
    chunks.push(value)
  }
  const all = new Uint8Array(size)
  let at = 0
  for (const chunk of chunks) {
    all.set(chunk, at)
    at += chunk.length
  }
  return new TextDecoder('utf-8', { fatal: true }).decode(all)
}

// The page's settings: the defaults when there is no network.json, and when
// it cannot be read (with a warning on the console for whoever hosts it).
export async function loadNetwork ({ pageUrl = globalThis.location.href, fetch = globalThis.fetch, warn = console.warn } = {}) {
  const url = new URL(NETWORK_FILE, pageUrl)
  const fallBack = (why) => {
    warn(`${url.href}: ${why}; the built-in network settings are used`)
    return defaultNetwork()
  }
  let text
  try {
    const response = await fetch(url.href, { cache: 'no-cache', credentials: 'same-origin', signal: AbortSignal.timeout(LOAD_TIMEOUT_MS) })
    if (response.status === 404) return defaultNetwork()
    if (!response.ok) return fallBack(`answered ${response.status}`)
    if (response.url && new URL(response.url).origin !== url.origin) return fallBack('redirected to another origin')
    text = await cappedText(response, MAX_FILE_BYTES)
    if (text === null) return fallBack(`larger than ${MAX_FILE_BYTES} bytes`)
  } catch (err) {
    return fallBack(`not read (${err?.name || err})`)
  }
  let value
  try {
    value = JSON.parse(text)
  } catch {
    return fallBack('not JSON')
  }
  const { network, problems } = networkFromJson(value, pageUrl)
  if (problems.length) warn(`${url.href}: ${problems.join('; ')}`)
  return network
}

// The link's own trackers ("tr"), as the engine reads them.
export function linkTrackers (magnet) {
  try {
    return new URLSearchParams(magnet.slice(magnet.indexOf('?') + 1)).getAll('tr')
  } catch {
    return []
  }
}

const sameTracker = (url) => {
  try {
    return new URL(url).href
  } catch {
    return url
  }
}

// The trackers to add to the link's: the configured ones it lacks.
export function addedTrackers (magnet, configured) {
  const seen = new Set(linkTrackers(magnet).map(sameTracker))
  const out = []
  for (const url of configured) {
    const key = sameTracker(url)
    if (seen.has(key)) continue
    seen.add(key)
    out.push(url)
  }
  return out
}

// The page connects only to trackers and peers (and its ICE servers): the
// sources a link could name for the engine to fetch over HTTP (web seeds,
// torrent files) are dropped.
const SERVER_SOURCES = new Set(['ws', 'xs', 'as'])

export function withoutServerSources (magnet) {
  const at = magnet.indexOf('?')
  const params = magnet.slice(at + 1).split('&').filter((param) => !SERVER_SOURCES.has(param.split('=')[0]))
  return `${magnet.slice(0, at + 1)}${params.join('&')}`
}
