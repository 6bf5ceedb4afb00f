// The plain page of the benchmark: the same engine seeding the same data from
// File objects, with nothing of Pellvane's pages around it.
import WebTorrent from 'webtorrent/dist/webtorrent.min.js'
import { ICE_SERVERS } from '../../ui/src/shared/config.js'
import { MEMORY_STORE_OPTS } from '../../ui/src/shared/memory-store.js'

window.seedFromFiles = async (entries, { memoryStore }) => {
  const files = []
  for (const { url, name } of entries) files.push(new File([await (await fetch(url)).blob()], name))
  const started = performance.now()
  const client = new WebTorrent({ tracker: { rtcConfig: { iceServers: ICE_SERVERS } } })
  window.benchClient = client
  return new Promise((resolve, reject) => {
    client.on('error', (err) => reject(String(err?.message || err)))
    client.seed(files, memoryStore ? { ...MEMORY_STORE_OPTS } : {}, (torrent) => {
      resolve({ ms: performance.now() - started, magnetURI: torrent.magnetURI })
    })
  })
}
