// The WebSocket tracker: bittorrent-tracker's own server, attached to the
// hub's HTTP(S) server at /announce.
import Server from 'bittorrent-tracker/server'

class HubTracker extends Server {
  // A scrape without info hashes would answer every swarm the hub knows:
  // the list of every live share's info hash, which is all a stranger needs
  // to join one. Each scrape names its own.
  _onScrape (params, cb) {
    if (params.info_hash == null) {
      params.info_hash = '' // the error answer echoes it
      return cb(new Error('a scrape must name its info_hash'))
    }
    super._onScrape(params, cb)
  }
}

export function createTracker ({ announceIntervalSeconds, trustProxy, maxPayload, log }) {
  const tracker = new HubTracker({
    http: false,
    udp: false,
    stats: false,
    ws: { noServer: true, maxPayload },
    // bittorrent-tracker tells WebSocket peers a fifth of this interval
    interval: announceIntervalSeconds * 5 * 1000,
    trustProxy
  })
  tracker.on('warning', (err) => log('warn', 'tracker request refused', { reason: err.message }))
  tracker.on('error', (err) => log('error', 'tracker error', { reason: err.message }))
  return tracker
}

export function trackerCounts (tracker) {
  let torrents = 0
  let peers = 0
  for (const swarm of Object.values(tracker.torrents)) {
    torrents++
    peers += swarm.peers.length
  }
  return { torrents, peers }
}

// bittorrent-tracker never forgets a swarm; a hub that runs for months sees
// a swarm per share, so the empty ones go. A swarm is looked up and joined in
// one turn of the event loop, so none is dropped between the two.
export function dropEmptySwarms (tracker) {
  let dropped = 0
  for (const [infoHash, swarm] of Object.entries(tracker.torrents)) {
    if (swarm.peers.length === 0) {
      delete tracker.torrents[infoHash]
      dropped++
    }
  }
  return dropped
}
