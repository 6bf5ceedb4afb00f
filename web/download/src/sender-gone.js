// When a download that has started is stuck — no connected peer holds a
// piece this page lacks — has the sender gone? In a crowd the sender may
// simply not be among this page's connections, so being stuck is only the
// cue to ask the tracker: the ask brings new connections, and the answer
// says how many peers hold the whole share. None (the sender's connection to
// the tracker closed with its share, and finished receivers leave) means the
// sender has stopped. A tracker that does not answer at all leaves only the
// page's own view, and after a while that view stands.
export const STUCK_MS = 10000
export const TRACKER_SILENT_MS = 30000

// askTracker(): announce again (the answer comes back through answered()).
// tick(stuck, now) answers true once the sender is to be taken as gone.
export function senderWatch (askTracker) {
  let stuckSince = null
  let askedAt = null
  let answer = null // { at, complete } of the tracker's latest answer

  const answered = (complete, now = Date.now()) => {
    if (Number.isInteger(complete) && complete >= 0) answer = { at: now, complete }
  }

  const tick = (stuck, now = Date.now()) => {
    if (!stuck) {
      stuckSince = askedAt = null
      return false
    }
    stuckSince ??= now
    if (askedAt === null) {
      if (now - stuckSince < STUCK_MS) return false
      askedAt = now
      askTracker()
      return false
    }
    if (answer && answer.at >= askedAt) {
      if (answer.complete === 0) return true
      // Someone holds the whole share: wait as long again for its pieces.
      stuckSince = now
      askedAt = null
      return false
    }
    return now - askedAt >= TRACKER_SILENT_MS
  }

  return { tick, answered }
}
