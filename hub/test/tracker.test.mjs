// The tracker at wss://<hub>/announce: peers of one share find each other
// through it (offer and answer relayed as WebTorrent sends them), the
// health endpoint counts them, and it tells nobody which shares exist.
import assert from 'node:assert/strict'
import { after, before, test } from 'node:test'

import { dropEmptySwarms } from '../lib/tracker.mjs'
import { Peer, randomId } from './peer.mjs'
import { get, startHub } from './support.mjs'

let h, url
before(async () => {
  h = await startHub()
  url = `wss://localhost:${h.port}/announce`
})
after(() => h?.hub.close())

const health = async () => (await get(`${h.origin}/healthz`, { ca: h.ca })).json

test('two peers of a share find each other: the offer and the answer pass through the tracker', async () => {
  const share = randomId()
  const seeder = await Peer.open(url, { ca: h.ca })
  seeder.announce(share, { left: 0 })
  const first = await seeder.next((m) => m.action === 'announce')
  assert.equal(first.interval, h.config.announceIntervalSeconds)
  assert.equal(first.complete, 1)

  const receiver = await Peer.open(url, { ca: h.ca })
  receiver.announce(share, { offers: [{ offer_id: randomId(), offer: { type: 'offer', sdp: 'v=0 receiver' } }] })
  const offer = await seeder.next((m) => m.offer)
  assert.equal(offer.peer_id, receiver.id)
  assert.equal(offer.info_hash, share)
  assert.equal(offer.offer.sdp, 'v=0 receiver')

  seeder.send({ action: 'announce', info_hash: share, peer_id: seeder.id, to_peer_id: receiver.id, offer_id: offer.offer_id, answer: { type: 'answer', sdp: 'v=0 seeder' } })
  const answer = await receiver.next((m) => m.answer)
  assert.equal(answer.peer_id, seeder.id)
  assert.equal(answer.answer.sdp, 'v=0 seeder')

  // Another share's peer hears nothing of this one.
  const stranger = await Peer.open(url, { ca: h.ca })
  stranger.announce(randomId(), { offers: [{ offer_id: randomId(), offer: { type: 'offer', sdp: 'x' } }] })
  await stranger.next((m) => m.action === 'announce')

  const counts = await health()
  assert.deepEqual({ torrents: counts.torrents, peers: counts.peers, sockets: counts.sockets }, { torrents: 2, peers: 3, sockets: 3 })

  await Promise.all([seeder.close(), receiver.close(), stranger.close()])
  // The hub's side of each close may come a little after the client's.
  for (let c = await health(); c.sockets; c = await health()) await new Promise((resolve) => setImmediate(resolve))
  assert.equal((await health()).peers, 0)
  assert.equal(dropEmptySwarms(h.hub.tracker), 2)
  assert.equal((await health()).torrents, 0)
})

test('a scrape must name its shares: an open one would list every live share\'s info hash', async () => {
  const share = randomId()
  const peer = await Peer.open(url, { ca: h.ca })
  peer.announce(share)
  await peer.next((m) => m.action === 'announce')

  const prying = await Peer.open(url, { ca: h.ca })
  prying.send({ action: 'scrape' })
  const refused = await prying.next()
  assert.equal(refused.files, undefined, 'no list of swarms')
  assert.match(refused['failure reason'], /scrape must name its info_hash/)
  assert.ok(!JSON.stringify(refused).includes(JSON.stringify(share).slice(1, -1)), 'no info hash in the answer')

  prying.send({ action: 'scrape', info_hash: share })
  const named = await prying.next()
  assert.equal(named.files[share].incomplete, 1)
  await Promise.all([peer.close(), prying.close()])
})

test('malformed tracker messages get a failure reason and the connection lives on', async () => {
  const peer = await Peer.open(url, { ca: h.ca })
  const cases = [
    ['not json', /JSON|Unexpected/],
    [{ action: 'announce', info_hash: 'short', peer_id: peer.id }, /invalid info_hash/],
    [{ action: 'announce', info_hash: randomId(), peer_id: 'x' }, /invalid peer_id/],
    [{ action: 'dance' }, /invalid action/],
    [{ action: 'announce', info_hash: randomId(), peer_id: peer.id, answer: {}, to_peer_id: 'nobody' }, /to_peer_id/]
  ]
  for (const [msg, reason] of cases) {
    peer.send(msg)
    const answer = await peer.next()
    assert.match(answer['failure reason'], reason, JSON.stringify(msg))
  }
  peer.announce(randomId())
  assert.equal((await peer.next()).action, 'announce')
  await peer.close()
})
