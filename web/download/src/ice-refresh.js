// The ICE servers fetched from network.json's iceServersUrl (TURN
// credentials that last `ttl` seconds), kept fresh for as long as the page
// downloads: the shared keeper, with its waits capped. A timer cannot wait
// past 2^31 ms; a longer wait fires at once, and a lifetime of weeks would
// have the page ask for credentials again and again without pause.
import { keepIceServersFresh as keeper } from '@pellvane/shared/ice-servers.js'

export const LONGEST_WAIT_MS = 24 * 3600 * 1000

// { url, configured, rtcConfig, fetch }: rtcConfig.iceServers becomes the
// configured servers followed by the fetched ones. The engine hands its
// rtcConfig object itself to every peer connection it makes, so each later
// connection takes the list of its moment (download-network-engine.test.mjs).
export function keepIceServersFresh (options, timers = globalThis) {
  return keeper({
    ...options,
    timers: {
      setTimeout: (run, ms) => timers.setTimeout(run, Math.min(ms, LONGEST_WAIT_MS)),
      clearTimeout: (id) => timers.clearTimeout(id)
    }
  })
}
