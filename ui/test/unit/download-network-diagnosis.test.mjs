// Why the download page has no peer, as timelines of what the engine saw.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { CONNECT_WAIT_MS, OFFER_WAIT_MS, TRACKER_WAIT_MS, diagnosis } from '../../../web/download/src/diagnosis.js'

const T = TRACKER_WAIT_MS
const O = OFFER_WAIT_MS
const C = CONNECT_WAIT_MS
const A = 'wss://a.test/announce'
const B = 'wss://b.test/announce'

// [ms, event, ...args]; peers are named ([ms, 'signal', 'p'], then 'connect'
// or 'fail' of 'p'); [ms, 'is', verdict, { connected, started }] checks the
// verdict at that time.
const CASES = [
  {
    what: 'every tracker fails: told at once',
    events: [[0, 'know', [A, B]], [100, 'down', A], [100, 'is', null], [300, 'down', B], [300, 'is', 'tracker']]
  },
  {
    what: 'a tracker that neither answers nor fails is out of reach after a while',
    events: [[0, 'know', [A]], [T - 1, 'is', null], [T, 'is', 'tracker']]
  },
  {
    what: 'one tracker down, the other still connecting: wait for it',
    events: [[0, 'know', [A, B]], [50, 'down', A], [T - 1, 'is', null], [T, 'is', 'tracker']]
  },
  {
    what: 'the tracker is back: no longer its fault',
    events: [[0, 'know', [A]], [10, 'down', A], [10, 'is', 'tracker'], [5000, 'answer', A, 1], [5000, 'is', null]]
  },
  {
    what: 'a tracker that answered goes away, and with it the last one up',
    events: [[0, 'know', [A, B]], [100, 'answer', A, 1], [200, 'down', B], [300, 'is', null], [40000, 'down', A],
      [40000, 'is', 'tracker']]
  },
  {
    what: 'connected to a tracker that has not answered yet: waiting, not out of reach',
    events: [[0, 'know', [A, B]], [100, 'open', A], [200, 'down', B], [T + 1000, 'is', null], [40000, 'down', A], [40000, 'is', 'tracker'],
      [45000, 'open', A], [45000, 'is', null]]
  },
  {
    what: 'the tracker answers and nobody holds the share: not sharing, at once',
    events: [[0, 'know', [A]], [100, 'answer', A, 0], [100, 'is', 'not-sharing']]
  },
  {
    what: 'one tracker lists a holder, another none: the holder counts, until no offer comes',
    events: [[0, 'know', [A, B]], [100, 'answer', A, 0], [200, 'answer', B, 1], [200, 'is', null], [200 + O - 1, 'is', null],
      [200 + O, 'is', 'not-sharing']]
  },
  {
    what: 'an answer without counts leaves the count it had',
    events: [[0, 'know', [A]], [100, 'answer', A, 0], [5000, 'answer', A, undefined], [5000, 'is', 'not-sharing']]
  },
  {
    what: 'offers come but every connection fails, no relay set up',
    events: [[0, 'know', [A]], [100, 'answer', A, 1], [900, 'signal', 'p'], [1000, 'signal', 'q'], [5000, 'fail', 'p'], [5000, 'is', null],
      [5900, 'fail', 'q'], [5900, 'is', 'no-connection']]
  },
  {
    what: 'a connection neither made nor failed a while after its offer counts as failed, until it is made',
    events: [[0, 'know', [A]], [100, 'answer', A, 1], [900, 'signal', 'p'], [900 + C - 1, 'is', null], [900 + C, 'is', 'no-connection'],
      [900 + C + 2000, 'connect', 'p'], [900 + C + 2000, 'is', null, { connected: true }]]
  },
  {
    what: 'a failed connection is not told while a fresh one is being made',
    events: [[0, 'know', [A]], [100, 'answer', A, 1], [900, 'signal', 'p'], [3000, 'signal', 'q'], [4000, 'fail', 'p'], [4000, 'is', null],
      [3000 + C, 'is', 'no-connection']]
  },
  {
    what: 'every connection fails with a TURN server configured',
    relay: true,
    events: [[0, 'know', [A]], [100, 'answer', A, 1], [900, 'signal', 'p'], [5000, 'fail', 'p'], [5000, 'is', 'no-connection-relay']]
  },
  {
    what: 'every connection fails, and one had a relay candidate',
    events: [[0, 'know', [A]], [100, 'answer', A, 1], [900, 'signal', 'p'], [5000, 'fail', 'p', true], [5000, 'is', 'no-connection-relay']]
  },
  {
    what: 'once told, a new attempt does not hide it; a connection that works ends it',
    events: [[0, 'know', [A]], [100, 'answer', A, 1], [900, 'signal', 'p'], [5000, 'fail', 'p'], [5000, 'is', 'no-connection'],
      [30000, 'signal', 'q'], [30000, 'is', 'no-connection'], [31000, 'connect', 'q'], [31000, 'is', null, { connected: true }],
      [90000, 'is', null]]
  },
  {
    what: 'the sender leaves after connections failed: not sharing; back again: a fresh start',
    events: [[0, 'know', [A]], [100, 'answer', A, 1], [900, 'signal', 'p'], [5000, 'fail', 'p'], [5000, 'is', 'no-connection'],
      [60000, 'answer', A, 0], [60000, 'is', 'not-sharing'], [90000, 'answer', A, 1], [90000, 'is', null], [90500, 'signal', 'q'],
      [91000, 'connect', 'q'], [91000, 'is', null, { connected: true }]]
  },
  {
    what: 'the sender is back: its offer arrives, the page goes on',
    events: [[0, 'know', [A]], [100, 'answer', A, 0], [100, 'is', 'not-sharing'], [70000, 'answer', A, 1], [70100, 'signal', 'p'],
      [70100, 'is', null], [70500, 'connect', 'p'], [70500, 'is', null, { connected: true }]]
  },
  {
    what: 'mid-download, nobody holding the share is the sender-gone rule\'s to tell',
    events: [[0, 'know', [A]], [100, 'answer', A, 1], [50000, 'answer', A, 0], [50000, 'is', null, { started: true }]]
  },
  {
    what: 'mid-download, failing connections are still told',
    events: [[0, 'know', [A]], [100, 'answer', A, 1], [900, 'signal', 'p'], [5000, 'fail', 'p'], [5000, 'is', 'no-connection', { started: true }]]
  },
  {
    what: 'WebRTC turned off outranks everything',
    events: [[0, 'know', [A]], [0, 'webrtc-off'], [0, 'is', 'webrtc-off'], [100, 'answer', A, 1], [100, 'is', 'webrtc-off', { connected: true }]]
  },
  {
    what: 'a connected peer silences every verdict but WebRTC\'s',
    events: [[0, 'know', [A]], [10, 'down', A], [10, 'is', null, { connected: true }]]
  }
]

test('the verdict follows what the engine saw', () => {
  for (const { what, events, relay = false } of CASES) {
    const d = diagnosis({ now: 0, relayConfigured: () => relay })
    const peers = new Map()
    for (const [ms, kind, ...args] of events) {
      if (kind === 'know') d.knowTrackers(args[0])
      else if (kind === 'answer') d.answered(args[0], args[1], ms)
      else if (kind === 'open') d.trackerOpen(args[0])
      else if (kind === 'down') d.trackerDown(args[0], ms)
      else if (kind === 'signal') peers.set(args[0], d.signalled(ms))
      else if (kind === 'connect') d.peerConnected(peers.get(args[0]))
      else if (kind === 'fail') d.peerFailed(peers.get(args[0]), { relay: args[1] === true })
      else if (kind === 'webrtc-off') d.noWebRtc()
      else if (kind === 'is') assert.equal(d.verdict(ms, args[1]), args[0], `${what}, at ${ms} ms`)
      else throw new Error(kind)
    }
  }
})
