// The quick tracker retries replace a method of the engine's own WebSocket
// tracker class: if an engine upgrade renames what they rely on, this fails
// here rather than leaving shares unreachable for minutes after a tracker
// restart.
import { test, mock } from 'node:test'
import assert from 'node:assert/strict'
import { readFile } from 'node:fs/promises'
import { retryTrackersQuickly } from '../../src/shared/tracker-retry.js'

// The class as the engine bundles it (it needs WebRTC to load in node, so it is read, not run).
const ENGINE_TRACKER = new URL('../../node_modules/bittorrent-tracker/lib/client/websocket-tracker.js', import.meta.url)

test('the engine\'s tracker still schedules its retries through the methods replaced', async () => {
  const source = await readFile(ENGINE_TRACKER, 'utf8')
  for (const member of ['_startReconnectTimer () {', '_openSocket () {', 'this.retries++', 'this.reconnectTimer = setTimeout(']) {
    assert.ok(source.includes(member), `websocket-tracker.js has ${member}`)
  }
})

test('a tracker that went away is tried again within seconds, backing off to a minute', () => {
  mock.timers.enable({ apis: ['setTimeout'] })
  try {
    class Tracker {
      _startReconnectTimer () { throw new Error('the engine\'s own retry ran') }
      _openSocket () {}
    }
    const tracker = new Tracker()
    tracker.retries = 0
    tracker.reconnectTimer = null
    tracker._openSocket = mock.fn()
    retryTrackersQuickly({ discovery: { tracker: { _trackers: [tracker] } }, on () {} })
    // [retries so far, latest the next try may come (ms)]
    for (const [retries, latest] of [[0, 10000], [1, 15000], [3, 45000], [8, 65000]]) {
      tracker.retries = retries
      tracker._openSocket.mock.resetCalls()
      tracker._startReconnectTimer()
      assert.equal(tracker.reconnecting, true)
      mock.timers.tick(latest)
      assert.equal(tracker._openSocket.mock.callCount(), 1, `after ${retries} retries`)
      assert.equal(tracker.retries, retries + 1)
    }
  } finally {
    mock.timers.reset()
  }
})
