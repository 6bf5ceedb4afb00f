// What a share may need, told before anything is written.
import { formatBytes } from './util.js'

// Without a private file system the share lives in the page's memory.
export const MEMORY_LIMIT = 1024 * 1024 * 1024

// The space the browser grants this page, against what the share needs;
// a text for the user when it is not enough, else null.
export async function spaceProblem (needed) {
  let free
  try {
    const { quota, usage } = await navigator.storage.estimate()
    free = quota - usage
  } catch {
    return null // no estimate: writing will tell
  }
  if (needed <= free) return null
  return `This share needs ${formatBytes(needed)} of space, but this browser gives the page only ${formatBytes(Math.max(0, free))}. Free some disk space or open the link in another browser.`
}

export function memoryProblem (needed) {
  if (needed <= MEMORY_LIMIT) return null
  return `This share is ${formatBytes(needed)} — more than this browser can hold in memory (at most ${formatBytes(MEMORY_LIMIT)}) without a private file system. Open the link in a current desktop browser.`
}

// Shares from this size on ask the browser to keep the page's storage
// through storage pressure: fetching them again would cost the most.
export const PERSIST_BYTES = 256 * 1024 * 1024
