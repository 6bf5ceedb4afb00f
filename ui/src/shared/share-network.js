// A share's network: the engine's options from network.json, the ICE servers
// its iceServersUrl answers (kept fresh), the torrent's trackers watched, and
// the reachability line both feed.
import { keepIceServersFresh } from './ice-servers.js'
import { engineOptions, readNetworkSettings } from './network-settings.js'
import { showReachability, watchTrackers } from './reachability.js'

export async function openShareNetwork () {
  const settings = await readNetworkSettings()
  const engine = engineOptions(settings)
  const rtcConfig = engine.tracker.rtcConfig
  let reach = null
  let trackers = null
  const freshServers = settings.iceServersUrl
    ? keepIceServersFresh({
      url: settings.iceServersUrl,
      configured: settings.iceServers,
      rtcConfig,
      onChange: () => reach?.reprobe()
    })
    : null
  return {
    settings,
    engine,
    // Settles once the first fetch did, so the first peer connections have its servers.
    ready: freshServers?.ready,
    // Call right after adding the torrent (see watchTrackers).
    watch (torrent) {
      trackers = watchTrackers(torrent, (state) => reach?.trackerChanged(state))
    },
    showReachability (el) {
      reach = showReachability({ el, trackers, iceServers: () => rtcConfig.iceServers })
    },
    stop () {
      freshServers?.stop()
      trackers?.stop()
      reach?.stop()
    }
  }
}
