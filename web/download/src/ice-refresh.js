// The ICE servers fetched from network.json's iceServersUrl (TURN
// credentials that last `ttl` seconds), kept fresh for as long as the page
// downloads, by the same keeper as the program's shares (its waits capped at
// LONGEST_WAIT_MS).
import { keepIceServersFresh as keeper, LONGEST_WAIT_MS } from '@pellvane/shared/ice-servers.js'

export { LONGEST_WAIT_MS }

// { url, configured, rtcConfig, fetch }: rtcConfig.iceServers becomes the
// configured servers followed by the fetched ones. The engine hands its
// rtcConfig object itself to every peer connection it makes, so each later
// connection takes the list of its moment (download-network-engine.test.mjs).
export function keepIceServersFresh (options, timers = globalThis) {
  return keeper({ ...options, timers })
}
