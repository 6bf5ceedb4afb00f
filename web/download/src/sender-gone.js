// When a download that has started is stuck — no connected peer holds a
// piece this page lacks — has the sender gone? In a crowd the sender may
// simply not be among this page's connections, so being stuck is only the
// cue to ask the trackers: the ask brings new connections, and each answer
// says how many peers hold the whole share. None, from every tracker that
// answers (the sender's connection to a tracker closes with its share, and
// finished receivers leave), means the sender has stopped. Trackers that do
// not answer at all leave only the page's own view, and after a while that
// view stands.
export const STUCK_MS = 10000
// After a first answer, time for the other trackers' answers to come in.
export const ANSWERS_MS = 3000
export const TRACKER_SILENT_MS = 30000

// A download with peers that hold what it lacks, yet nothing arriving from
// any of them this long, is as stuck as one without such peers: whatever
// holds the engine back, the trackers are asked all the same.
export const STALLED_MS = 30000

// arrived(bytes, now): the bytes received so far; answers whether nothing
// new has arrived for STALLED_MS since the first call or the last change.
export function stallWatch () {
  let last = null
  let since = null
  return {
    arrived (bytes, at = Date.now()) {
      if (bytes !== last) {
        last = bytes
        since = at
      }
      return at - since >= STALLED_MS
    }
  }
}

// askTracker(): announce again (each answer comes back through answered()).
// tick(stuck, now) answers true once the sender is to be taken as gone.
export function senderWatch (askTracker) {
  let stuckSince = null
  let askedAt = null
  let firstAnswerAt = null // since the ask
  let someoneHoldsIt = false // since the ask

  const answered = (complete, now = Date.now()) => {
    if (askedAt === null || !Number.isInteger(complete) || complete < 0) return
    firstAnswerAt ??= now
    if (complete > 0) someoneHoldsIt = true
  }

  const ask = (now) => {
    askedAt = now
    firstAnswerAt = null
    someoneHoldsIt = false
    askTracker()
  }

  const tick = (stuck, now = Date.now()) => {
    if (!stuck) {
      stuckSince = askedAt = null
      return false
    }
    stuckSince ??= now
    if (askedAt === null) {
      if (now - stuckSince >= STUCK_MS) ask(now)
      return false
    }
    if (someoneHoldsIt) {
      // Someone holds the whole share: wait as long again for its pieces.
      stuckSince = now
      askedAt = null
      return false
    }
    if (firstAnswerAt !== null) return now - firstAnswerAt >= ANSWERS_MS
    return now - askedAt >= TRACKER_SILENT_MS
  }

  return { tick, answered }
}
