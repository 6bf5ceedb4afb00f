// The page's files in the browser's private file system (OPFS), one folder
// per open page. A page holds a Web Lock named after its folder while it
// lives, so a later visit can sweep the folders of pages that are gone
// without touching those of pages still open in other tabs.
const PREFIX = 'pellvane-'
// A worker that is stopped mid-write lets go of its open files a moment
// later; until then its folder cannot be removed.
const REMOVE_TRIES = 50
const REMOVE_RETRY_MS = 100

export async function hasPrivateFiles () {
  if (!globalThis.navigator?.storage?.getDirectory || !globalThis.navigator?.locks || !globalThis.Worker) return false
  try {
    await navigator.storage.getDirectory()
    return true
  } catch {
    return false // e.g. a private window that refuses the file system
  }
}

// Removes what pages that are gone left behind (a closed tab cannot always
// finish its own cleanup).
export async function sweepLeftovers () {
  const root = await navigator.storage.getDirectory()
  const held = new Set((await navigator.locks.query()).held.map((lock) => lock.name))
  const names = []
  for await (const name of root.keys()) names.push(name)
  for (const name of names) {
    if (!name.startsWith(PREFIX) || held.has(name)) continue
    await root.removeEntry(name, { recursive: true }).catch(() => {})
  }
}

// A new folder for this page, locked for as long as the page lives.
export async function openPageFolder () {
  const name = PREFIX + crypto.randomUUID()
  await new Promise((resolve) => {
    navigator.locks.request(name, () => {
      resolve()
      return new Promise(() => {}) // held until the page goes away
    })
  })
  const root = await navigator.storage.getDirectory()
  const folder = await root.getDirectoryHandle(name, { create: true })
  return {
    name,
    folder,
    async file (fileName) {
      return (await folder.getFileHandle(fileName)).getFile()
    },
    async remove (fileName) {
      await folder.removeEntry(fileName).catch(() => {})
    },
    async removeAll () {
      for (let tries = 1; ; tries++) {
        try {
          await root.removeEntry(name, { recursive: true })
          return
        } catch (err) {
          if (err?.name !== 'NoModificationAllowedError' || tries >= REMOVE_TRIES) return
          await new Promise((resolve) => setTimeout(resolve, REMOVE_RETRY_MS))
        }
      }
    }
  }
}
