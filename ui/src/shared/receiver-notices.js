// The desktop notices of a share: a receiver finished (a burst of them
// becomes one notice), or the share ended by its expiry or download limit.
import { texts } from './contract.js'
import { shortReceiverName } from './receiver-name.js'

const fill = (pattern, values) => pattern.replace(/\{(\w+)\}/g, (_, name) => values[name])
export const BURST_MS = 3000

// names: the receivers as the list names them.
export function finishedText (shareName, names) {
  const short = names.map(shortReceiverName)
  let who
  if (short.length === 1) who = short[0]
  else if (short.length === 2 && short[0] !== short[1]) who = fill(texts.noticeTwoReceivers, { first: short[0], second: short[1] })
  else who = fill(texts.noticeManyReceivers, { count: short.length })
  return fill(texts.noticeDownloadedBy, { name: shareName, who })
}

// reason: 'expired' or 'limit'; null for an end the user chose.
export function endedText (shareName, reason) {
  if (reason === 'expired') return fill(texts.noticeExpired, { name: shareName })
  if (reason === 'limit') return fill(texts.noticeLimitReached, { name: shareName })
  return null
}

// Calls send(text) BURST_MS after the first finish of a burst, for all the
// finishes up to then. flush() sends what is waiting at once.
export function collectFinishes (shareName, send, timers = globalThis) {
  let names = []
  let timer = null
  const flush = () => {
    timers.clearTimeout(timer)
    timer = null
    if (names.length === 0) return
    const text = finishedText(shareName, names)
    names = []
    send(text)
  }
  return {
    add (name) {
      names.push(name)
      if (timer === null) timer = timers.setTimeout(flush, BURST_MS)
    },
    flush
  }
}
