// The receivers list's model on real wires of the engine's protocol: the far
// end of each pair plays the receiver (its piece map, its interest, its
// handshake), the near end is the sender's.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import Wire from 'bittorrent-protocol'
import BitField from 'bitfield'
import { Receivers } from '../../src/shared/receivers.js'
import { receiverName, shortReceiverName } from '../../src/shared/receiver-name.js'
import { connectionKind } from '../../src/shared/connection-kind.js'
import { BURST_MS, collectFinishes, endedText, finishedText } from '../../src/shared/receiver-notices.js'
import { formatBytes, stateText, summaryText } from '../../src/shared/receivers-view.js'

const PIECES = 8
const INFO_HASH = 'a'.repeat(40)
const hexOf = (text) => Buffer.from(text, 'latin1').toString('hex')
const WEBTORRENT_ID = hexOf('-WW0300-abcdefghijkl')

// Waits for a state of the in-memory wires (they talk through streams).
async function until (predicate) {
  for (let i = 0; i < 10000 && !predicate(); i++) await new Promise((resolve) => setImmediate(resolve))
  assert.ok(predicate(), 'the state came')
}

// A sender-side wire joined to a receiver's; `v`: the receiver's handshake text.
async function connectedPair ({ v, peerId = WEBTORRENT_ID } = {}) {
  const ours = new Wire()
  const theirs = new Wire()
  ours.pipe(theirs).pipe(ours)
  if (v !== undefined) theirs.extendedHandshake.v = v
  ours.handshake(INFO_HASH, 'b'.repeat(40), { fast: true })
  theirs.handshake(INFO_HASH, peerId, { fast: true })
  await until(() => ours.peerId && theirs.peerId && ours.peerExtendedHandshake.m)
  return { ours, theirs }
}

const bitfieldOf = (have) => {
  const field = new BitField(PIECES)
  for (const i of have) field.set(i, true)
  return field
}

function model () {
  const finished = []
  const counts = []
  const receivers = new Receivers({ pieceCount: PIECES, onFinished: (name) => finished.push(name), onDownloading: (n) => counts.push(n) })
  return { receivers, finished, counts }
}

const rowOf = (receivers) => receivers.snapshot().rows[0]

test('progress, "Done" and the finish follow what the receiver says it holds', async (t) => {
  // [case, what the receiver sends, percent, done, finish notices]
  const cases = [
    ['nothing yet', () => {}, 0, false, 0],
    ['a map of 3 of 8', (w) => w.bitfield(bitfieldOf([0, 1, 2])), 37, false, 0],
    ['3 of 8, then have for 3 more, one of them twice', (w) => { w.bitfield(bitfieldOf([0, 1, 2])); for (const i of [3, 4, 4, 5]) w.have(i) }, 75, false, 0],
    ['have-none, then have for every piece', (w) => { w.haveNone(); for (let i = 0; i < PIECES; i++) w.have(i) }, 100, true, 1],
    ['every piece but the last, then the last, then again', (w) => { w.bitfield(bitfieldOf([0, 1, 2, 3, 4, 5, 6])); w.have(7); w.have(7) }, 100, true, 1],
    ['complete from its first map (no download here)', (w) => w.haveAll(), 100, true, 0],
    ['a full map as its first', (w) => w.bitfield(bitfieldOf([0, 1, 2, 3, 4, 5, 6, 7])), 100, true, 0]
  ]
  for (const [name, send, percent, done, notices] of cases) {
    await t.test(name, async () => {
      const { receivers, finished } = model()
      const { ours, theirs } = await connectedPair({ v: 'Chrome 141 on Android' })
      receivers.add(ours)
      send(theirs)
      // Messages arrive in order: once this one is in, all before it are.
      theirs.interested()
      await until(() => ours.peerInterested)
      const row = rowOf(receivers)
      assert.deepEqual({ percent: row.percent, done: row.done, left: row.left }, { percent, done, left: false })
      assert.deepEqual(finished, Array(notices).fill('Chrome 141 on Android'))
      ours.destroy()
      theirs.destroy()
    })
  }
})

test('a receiver that leaves keeps its row at the share it held, with what was sent', async () => {
  const { receivers } = model()
  const first = await connectedPair({ v: 'Firefox 140 on Windows' })
  const second = await connectedPair()
  receivers.add(first.ours)
  receivers.add(second.ours)
  first.theirs.bitfield(bitfieldOf([0, 1, 2, 3, 4]))
  await until(() => rowOf(receivers).percent === 62)
  first.ours.piece(0, 0, new Uint8Array(1000))
  await until(() => first.ours.uploaded === 1000)
  first.ours.destroy()
  first.theirs.destroy()
  await until(() => rowOf(receivers).left)
  second.theirs.haveAll()
  await until(() => receivers.snapshot().rows[1].done)
  const { summary, rows } = receivers.snapshot()
  assert.deepEqual(rows.map(({ name, percent, left, done, sent }) => ({ name, percent, left, done, sent })), [
    { name: 'Firefox 140 on Windows', percent: 62, left: true, done: false, sent: 1000 },
    { name: 'WebTorrent 3.0', percent: 100, left: false, done: true, sent: 0 }
  ])
  assert.deepEqual({ now: summary.now, finished: summary.finished, sent: summary.sent }, { now: 1, finished: 1, sent: 1000 })
  assert.equal(stateText(rows[0]), 'left at 62 %')
  assert.equal(stateText(rows[1]), 'Done')
  second.ours.destroy()
  second.theirs.destroy()
})

test('the count of receivers downloading: interested and lacking pieces, told on each change', async () => {
  const { receivers, counts } = model()
  const a = await connectedPair()
  const b = await connectedPair()
  receivers.add(a.ours)
  receivers.add(b.ours)
  a.theirs.bitfield(bitfieldOf([0]))
  b.theirs.bitfield(bitfieldOf([]))
  a.theirs.interested()
  b.theirs.interested()
  await until(() => counts.at(-1) === 2)
  // Finishing ends a download even before the receiver says it lost interest.
  for (let i = 1; i < PIECES; i++) a.theirs.have(i)
  await until(() => counts.at(-1) === 1)
  b.theirs.uninterested()
  await until(() => counts.at(-1) === 0)
  b.theirs.interested()
  await until(() => counts.at(-1) === 1)
  b.ours.destroy()
  await until(() => counts.at(-1) === 0)
  assert.deepEqual(counts, [2, 1, 0, 1, 0])
  a.ours.destroy()
  a.theirs.destroy()
  b.theirs.destroy()
})

test('names: the download page\'s own words, else the client of the peer id', async (t) => {
  const cases = [
    ['the page names itself', { v: 'Chrome 141 on Android' }, 'Chrome 141 on Android'],
    ['a plain WebTorrent peer', {}, 'WebTorrent 3.0'],
    ['a desktop client', { peerId: hexOf('-qB4650-abcdefghijkl') }, 'qBittorrent 4.6.5.0'],
    ['an unknown peer id', { peerId: hexOf('-ZZ0001-abcdefghijkl') }, 'Unknown browser'],
    ['control characters and line breaks are spaces', { v: 'Evil\n\u0007Browser\u2028 1 on X' }, 'Evil Browser 1 on X'],
    ['a long text is cut', { v: 'x'.repeat(200) }, `${'x'.repeat(59)}…`],
    ['an empty text counts as none', { v: '  ' }, 'WebTorrent 3.0']
  ]
  for (const [name, pair, expected] of cases) {
    await t.test(name, async () => {
      const { ours, theirs } = await connectedPair(pair)
      assert.equal(receiverName(ours), expected)
      ours.destroy()
      theirs.destroy()
    })
  }
  for (const [full, short] of [
    ['Chrome 141 on Android', 'Chrome on Android'], ['WebTorrent 3.0', 'WebTorrent'], ['Safari 18.4 on iOS', 'Safari on iOS'],
    ['Samsung Internet 27 on Android', 'Samsung Internet on Android'], ['Unknown browser', 'Unknown browser'], ['Firefox on Linux', 'Firefox on Linux']
  ]) assert.equal(shortReceiverName(full), short)
})

test('the connection kind from the selected candidate pair', () => {
  const report = (local, remote, how = 'transport') => {
    const entries = [
      ['L', { type: 'local-candidate', ...local }], ['R', { type: 'remote-candidate', ...remote }],
      ['other', { type: 'candidate-pair', localCandidateId: 'x', remoteCandidateId: 'y', state: 'failed' }]
    ]
    if (how === 'transport') entries.push(['P', { type: 'candidate-pair', localCandidateId: 'L', remoteCandidateId: 'R' }], ['T', { type: 'transport', selectedCandidatePairId: 'P' }])
    else entries.push(['P', { type: 'candidate-pair', localCandidateId: 'L', remoteCandidateId: 'R', ...how }])
    return new Map(entries)
  }
  const cases = [
    [{ candidateType: 'relay', address: '203.0.113.5' }, { candidateType: 'srflx', address: '198.51.100.7' }, 'transport', 'relayed'],
    [{ candidateType: 'host', address: '192.168.1.2' }, { candidateType: 'relay', address: '203.0.113.5' }, 'transport', 'relayed'],
    [{ candidateType: 'host', address: '192.168.1.2' }, { candidateType: 'host', address: 'e3f1.local' }, 'transport', 'local'],
    [{ candidateType: 'srflx', address: '10.0.0.4' }, { candidateType: 'prflx', address: '172.20.1.9' }, 'transport', 'local'],
    [{ candidateType: 'host', address: 'fe80::1' }, { candidateType: 'prflx', address: 'fd12::3' }, 'transport', 'local'],
    [{ candidateType: 'srflx', address: '198.51.100.7' }, { candidateType: 'srflx', address: '203.0.113.9' }, 'transport', 'direct'],
    [{ candidateType: 'host', address: '192.168.1.2' }, { candidateType: 'srflx', address: '203.0.113.9' }, 'transport', 'direct'],
    [{ candidateType: 'host', address: '172.32.0.1' }, { candidateType: 'prflx', address: '172.32.0.2' }, 'transport', 'direct'],
    [{ candidateType: 'relay', ip: '203.0.113.5' }, { candidateType: 'host', ip: '10.1.1.1' }, { selected: true }, 'relayed'],
    [{ candidateType: 'srflx', ip: '198.51.100.7' }, { candidateType: 'srflx', ip: '203.0.113.9' }, { nominated: true, state: 'succeeded' }, 'direct'],
    [{ candidateType: 'host' }, { candidateType: 'host' }, { nominated: true, state: 'in-progress' }, null]
  ]
  for (const [local, remote, how, expected] of cases) assert.equal(connectionKind(report(local, remote, how)), expected, JSON.stringify([local, remote, how]))
  assert.equal(connectionKind(new Map()), null)
})

test('notices: one per burst of finishes, in words for one, two or more receivers', () => {
  let pending = null
  const timers = { setTimeout: (fn, ms) => { pending = { fn, ms }; return 1 }, clearTimeout: () => { pending = null } }
  const sent = []
  const notices = collectFinishes('holiday.mp4', (text) => sent.push(text), timers)
  notices.add('Chrome 141 on Android')
  assert.equal(pending.ms, BURST_MS)
  notices.add('Firefox 140 on Windows')
  pending.fn()
  notices.add('Safari 18 on iOS')
  pending.fn()
  notices.flush()
  assert.deepEqual(sent, ['holiday.mp4 — downloaded by Chrome on Android and Firefox on Windows', 'holiday.mp4 — downloaded by Safari on iOS'])

  assert.equal(finishedText('holiday.mp4', ['Chrome 141 on Android']), 'holiday.mp4 — downloaded by Chrome on Android')
  assert.equal(finishedText('a', ['Chrome 141 on Android', 'Chrome 140 on Android']), 'a — downloaded by 2 receivers')
  assert.equal(finishedText('a', ['A 1', 'B 2', 'C 3']), 'a — downloaded by 3 receivers')
  assert.equal(endedText('Holiday • 24 files', 'expired'), 'Holiday • 24 files — the share expired')
  assert.equal(endedText('a', 'limit'), 'a — the download limit was reached, so the share ended')
  assert.equal(endedText('a', null), null)
})

test('the summary line and sizes', () => {
  assert.equal(summaryText({ now: 2, finished: 1, sent: 12_345_678, speed: 1_250_000 }), 'Receivers: 2 now • 1 finished • 12.3 MB sent • 1.3 MB/s')
  for (const [bytes, text] of [[0, '0 B'], [999, '999 B'], [1000, '1.0 KB'], [123_456, '123 KB'], [4_200_000_000, '4.2 GB']]) assert.equal(formatBytes(bytes), text)
})
