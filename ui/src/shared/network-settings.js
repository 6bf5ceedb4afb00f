// The network settings the shell read at start from network.json, with the
// compiled-in defaults for every key the files leave out.
import { DOWNLOAD_PAGE_BASE, ICE_SERVERS } from './config.js'
import { networkSettings } from './shell.js'

// The shell's answer (null when there is none) as the pages use it.
export function effectiveSettings (answer) {
  const given = answer && typeof answer === 'object' ? answer : {}
  return {
    downloadPage: typeof given.downloadPage === 'string' ? given.downloadPage : DOWNLOAD_PAGE_BASE,
    iceServers: Array.isArray(given.iceServers) ? given.iceServers : ICE_SERVERS,
    iceServersUrl: typeof given.iceServersUrl === 'string' ? given.iceServersUrl : null,
    // Already in the torrent the shell built: nothing to add to the engine.
    trackers: Array.isArray(given.trackers) ? given.trackers : null,
    problem: typeof given.problem === 'string' ? given.problem : null
  }
}

let asked = null

// Asked once per page: the files are read once per run.
export function readNetworkSettings () {
  asked ??= networkSettings().then(effectiveSettings, () => effectiveSettings(null))
  return asked
}

// The engine's options for one share. The ICE servers are a copy the share
// may change for later peer connections (fetched TURN credentials).
export function engineOptions (settings) {
  return { tracker: { rtcConfig: { iceServers: settings.iceServers.slice() } } }
}
