// The hub's settings: a JSON file (PELLVANE_HUB_CONFIG or --config), each
// key overridable from the environment. The TURN secret is only ever read
// from its own file and kept out of everything the hub prints.
import { readFile } from 'node:fs/promises'
import { dirname, join, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'

const hubDir = join(dirname(fileURLToPath(import.meta.url)), '..')

export const DEFAULTS = {
  host: '::',
  port: 443,
  tls: { certFile: null, keyFile: null },
  plainHttp: false,
  publicOrigin: null,
  pageDir: join(hubDir, '../web/download/dist'),
  trackers: [],
  stunUrls: null,
  announceIntervalSeconds: 120,
  trustProxy: false,
  maxMessageBytes: 1024 * 1024,
  turn: {
    secretFile: null,
    ttlSeconds: 12 * 3600,
    host: null,
    port: 3478,
    tlsHost: null,
    tlsPort: null,
    urls: null
  },
  turnTlsSplit: null
}

// Environment name → where it goes; lists are comma-separated.
const ENV = {
  PELLVANE_HUB_HOST: ['host'],
  PELLVANE_HUB_PORT: ['port', Number],
  PELLVANE_HUB_TLS_CERT_FILE: ['tls.certFile'],
  PELLVANE_HUB_TLS_KEY_FILE: ['tls.keyFile'],
  PELLVANE_HUB_PLAIN_HTTP: ['plainHttp', (v) => v === '1' || v === 'true'],
  PELLVANE_HUB_PUBLIC_ORIGIN: ['publicOrigin'],
  PELLVANE_HUB_PAGE_DIR: ['pageDir'],
  PELLVANE_HUB_TRACKERS: ['trackers', list],
  PELLVANE_HUB_STUN_URLS: ['stunUrls', list],
  PELLVANE_HUB_TURN_SECRET_FILE: ['turn.secretFile'],
  PELLVANE_HUB_TURN_TTL_SECONDS: ['turn.ttlSeconds', Number],
  PELLVANE_HUB_TURN_HOST: ['turn.host'],
  PELLVANE_HUB_TURN_TLS_HOST: ['turn.tlsHost']
}

function list (v) {
  return v.split(',').map((s) => s.trim()).filter(Boolean)
}

function merge (base, over) {
  const out = { ...base }
  for (const [k, v] of Object.entries(over ?? {})) {
    out[k] = v && typeof v === 'object' && !Array.isArray(v) && base[k] && typeof base[k] === 'object' ? merge(base[k], v) : v
  }
  return out
}

function setPath (obj, path, value) {
  const keys = path.split('.')
  let o = obj
  for (const k of keys.slice(0, -1)) o = o[k] = { ...(o[k] ?? {}) }
  o[keys.at(-1)] = value
}

export async function loadConfig ({ file = null, env = process.env } = {}) {
  let fromFile = {}
  const path = file ?? env.PELLVANE_HUB_CONFIG ?? null
  if (path) {
    let text
    try {
      text = await readFile(path, 'utf8')
    } catch (err) {
      throw new Error(`cannot read the configuration ${path}: ${err.code ?? err.message}`)
    }
    try {
      fromFile = JSON.parse(text)
    } catch (err) {
      throw new Error(`the configuration ${path} is not valid JSON: ${err.message}`)
    }
  }
  const config = merge(DEFAULTS, fromFile)
  for (const [name, [key, convert = (v) => v]] of Object.entries(ENV)) {
    if (env[name] !== undefined && env[name] !== '') setPath(config, key, convert(env[name]))
  }
  if (path) {
    // Paths in the file are relative to the file.
    const base = dirname(resolve(path))
    for (const key of ['pageDir']) if (fromFile[key]) config[key] = resolve(base, config[key])
  }
  check(config)
  const secret = config.turn.secretFile ? await readSecret(config.turn.secretFile) : null
  return { config, secret }
}

export async function readSecret (file) {
  let text
  try {
    text = await readFile(file, 'utf8')
  } catch (err) {
    throw new Error(`cannot read the TURN secret file ${file}: ${err.code ?? err.message}`)
  }
  const secret = text.trim()
  // A placeholder or a stub would make every credential guessable.
  if (secret.length < 16 || /\s/.test(secret)) throw new Error(`the TURN secret in ${file} must be one word of at least 16 characters`)
  return secret
}

function check (c) {
  const fail = (msg) => { throw new Error(`configuration: ${msg}`) }
  if (!Number.isInteger(c.port) || c.port < 0 || c.port > 65535) fail('port must be a port number')
  if (!c.plainHttp && !(c.tls?.certFile && c.tls?.keyFile)) fail('tls.certFile and tls.keyFile are required (plainHttp: true only behind a TLS proxy)')
  if (c.publicOrigin !== null) {
    let u
    try { u = new URL(c.publicOrigin) } catch { fail('publicOrigin must be an address such as https://hub.example.com') }
    if (!/^https?:$/.test(u.protocol) || u.origin !== c.publicOrigin.replace(/\/$/, '')) fail('publicOrigin must be a bare origin such as https://hub.example.com')
    c.publicOrigin = u.origin
  }
  if (!Array.isArray(c.trackers) || c.trackers.some((t) => !/^wss?:\/\/[^\s"]+$/.test(t))) fail('trackers must be a list of ws:// or wss:// addresses')
  if (c.stunUrls !== null && (!Array.isArray(c.stunUrls) || c.stunUrls.some((u) => !/^stuns?:[^\s"]+$/.test(u)))) fail('stunUrls must be a list of stun: addresses')
  if (!Number.isInteger(c.announceIntervalSeconds) || c.announceIntervalSeconds < 10) fail('announceIntervalSeconds must be a whole number of at least 10')
  const t = c.turn
  if (!Number.isInteger(t.ttlSeconds) || t.ttlSeconds < 60 || t.ttlSeconds > 7 * 86400) fail('turn.ttlSeconds must be between 60 and 604800')
  if (t.urls !== null && (!Array.isArray(t.urls) || t.urls.some((u) => !/^turns?:[^\s"]+$/.test(u)))) fail('turn.urls must be a list of turn: or turns: addresses')
  const s = c.turnTlsSplit
  if (s !== null) {
    if (typeof s?.serverName !== 'string' || !s.serverName) fail('turnTlsSplit.serverName must name the TURN host')
    if (!/^[^\s:]+:\d+$|^\[[0-9a-f:.]+\]:\d+$/i.test(s.backend ?? '')) fail('turnTlsSplit.backend must be host:port of coturn\'s TLS listener')
    if (c.plainHttp) fail('turnTlsSplit needs the hub to terminate TLS itself')
  }
}
