// One WebTorrent peer as the tracker sees it: a WebSocket speaking the
// WebTorrent tracker messages (info hash and peer id as 20-character binary
// strings, WebRTC offers and answers relayed by the tracker).
import { randomBytes } from 'node:crypto'
import WebSocket from 'ws'

export const binary = (buf) => buf.toString('latin1')
export const randomId = () => binary(randomBytes(20))

export class Peer {
  static open (url, { ca } = {}) {
    const p = new Peer()
    p.id = randomId()
    p.ws = new WebSocket(url, { ca, perMessageDeflate: false })
    p.queue = []
    p.waiting = []
    p.ws.on('message', (data) => {
      const m = JSON.parse(data.toString())
      const i = p.waiting.findIndex((w) => w.match(m))
      if (i >= 0) p.waiting.splice(i, 1)[0].resolve(m)
      else p.queue.push(m)
    })
    p.closed = new Promise((resolve) => p.ws.once('close', resolve))
    return new Promise((resolve, reject) => {
      p.ws.once('open', () => resolve(p))
      p.ws.once('error', reject)
    })
  }

  send (msg) {
    this.ws.send(typeof msg === 'string' ? msg : JSON.stringify(msg))
  }

  announce (infoHash, { event = 'started', left = 1, offers } = {}) {
    this.send({ action: 'announce', info_hash: infoHash, peer_id: this.id, event, left, uploaded: 0, downloaded: 0, numwant: offers?.length ?? 0, ...(offers ? { offers } : {}) })
  }

  // The next message that `match` accepts, whether it came already or not.
  next (match = () => true) {
    const i = this.queue.findIndex(match)
    if (i >= 0) return Promise.resolve(this.queue.splice(i, 1)[0])
    return new Promise((resolve) => this.waiting.push({ match, resolve }))
  }

  close () {
    this.ws.close()
    return this.closed
  }
}
