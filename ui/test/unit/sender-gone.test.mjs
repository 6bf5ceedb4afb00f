import { test } from 'node:test'
import assert from 'node:assert/strict'
import { ANSWERS_MS, STALLED_MS, STUCK_MS, TRACKER_SILENT_MS, senderWatch, stallWatch } from '../../../web/download/src/sender-gone.js'

// Each case is a timeline: [ms, 'stuck' | 'moving'] ticks the watch,
// [ms, 'answer', complete] is the tracker's answer. `gone` is the time of the
// tick that takes the sender as gone (null: never), `asks` when the tracker
// was asked.
const S = STUCK_MS
const A = ANSWERS_MS
const Q = TRACKER_SILENT_MS
const CASES = [
  {
    what: 'the sender left: stuck, asked, nobody holds the share',
    events: [[0, 'stuck'], [S - 1, 'stuck'], [S, 'stuck'], [S + 300, 'answer', 0], [S + 300 + A - 1, 'stuck'],
      [S + 300 + A, 'stuck']],
    asks: [S],
    gone: S + 300 + A
  },
  {
    what: 'the sender is there but not connected: keep waiting, ask again a round later',
    events: [[0, 'stuck'], [S, 'stuck'], [S + 300, 'answer', 1], [S + 500, 'stuck'], [2 * S + 499, 'stuck'],
      [2 * S + 500, 'stuck'], [2 * S + 900, 'answer', 0], [2 * S + 900 + A, 'stuck']],
    asks: [S, 2 * S + 500],
    gone: 2 * S + 900 + A
  },
  {
    what: 'one tracker still lists a complete peer, another none: keep waiting',
    events: [[0, 'stuck'], [S, 'stuck'], [S + 100, 'answer', 0], [S + 200, 'answer', 2], [S + 100 + A, 'stuck'],
      [S + Q, 'stuck']],
    asks: [S, S + Q],
    gone: null
  },
  {
    what: 'an answer from before the ask does not count',
    events: [[0, 'stuck'], [S - 500, 'answer', 0], [S, 'stuck'], [S + A, 'stuck']],
    asks: [S],
    gone: null
  },
  {
    what: 'the trackers are silent: the page\'s own view stands',
    events: [[0, 'stuck'], [S, 'stuck'], [S + Q - 1, 'stuck'], [S + Q, 'stuck']],
    asks: [S],
    gone: S + Q
  },
  {
    what: 'pieces flow again: the clock starts over',
    events: [[0, 'stuck'], [S, 'stuck'], [S + 100, 'moving'], [S + 200, 'answer', 0], [S + 300, 'stuck'],
      [2 * S + 299, 'stuck'], [2 * S + 300, 'stuck'], [2 * S + 300 + Q - 1, 'stuck']],
    asks: [S, 2 * S + 300],
    gone: null
  },
  {
    what: 'an answer that is not a count is ignored',
    events: [[0, 'stuck'], [S, 'stuck'], [S + 1, 'answer', undefined], [S + 2, 'answer', -1], [S + 3 + A, 'stuck']],
    asks: [S],
    gone: null
  },
  {
    what: 'never stuck, never asked',
    events: [[0, 'moving'], [S, 'moving'], [S + Q, 'moving']],
    asks: [],
    gone: null
  }
]

test('when a stuck download takes its sender for gone', () => {
  for (const { what, events, asks, gone } of CASES) {
    const asked = []
    let now = 0
    const watch = senderWatch(() => asked.push(now))
    let goneAt = null
    for (const [ms, kind, complete] of events) {
      now = ms
      if (kind === 'answer') watch.answered(complete, ms)
      else if (watch.tick(kind === 'stuck', ms) && goneAt === null) goneAt = ms
    }
    assert.deepEqual(asked, asks, `${what}: asks`)
    assert.equal(goneAt, gone, `${what}: gone`)
  }
})

// [ms, bytes received so far] in turn, and the answers of arrived().
const STALLS = [
  { what: 'nothing ever arrives: stalled from the first look on', calls: [[5000, 0], [5000 + STALLED_MS - 1, 0], [5000 + STALLED_MS, 0]], stalled: [false, false, true] },
  { what: 'bytes keep coming', calls: [[0, 0], [20000, 10], [40000, 20], [60000, 30]], stalled: [false, false, false, false] },
  { what: 'a stall, then bytes again: the clock starts over', calls: [[0, 5], [STALLED_MS, 5], [STALLED_MS + 1, 6], [2 * STALLED_MS, 6], [2 * STALLED_MS + 1, 6]], stalled: [false, true, false, false, true] },
  { what: 'what counts is a change, not a rise (a counter set back)', calls: [[0, 100], [STALLED_MS - 1, 0], [2 * STALLED_MS - 2, 0]], stalled: [false, false, false] }
]

test('when nothing arriving counts as stalled', () => {
  for (const { what, calls, stalled } of STALLS) {
    const watch = stallWatch()
    assert.deepEqual(calls.map(([ms, bytes]) => watch.arrived(bytes, ms)), stalled, what)
  }
})
