// The page's files in the browser's private file system (OPFS). A share is
// kept in a folder named after its info-hash until its files are saved, the
// user discards it, or it has not been opened for a week, so that opening
// the link again resumes it. A page holds a Web Lock named after its folder
// while it lives: a later visit sweeps only folders no open page holds. A
// second tab on a share already open elsewhere gets a folder of its own,
// which goes with its page.
const PREFIX = 'pellvane-'
const KEPT_PREFIX = 'pellvane-kept-'
export const KEEP_MS = 7 * 24 * 60 * 60 * 1000
export const NOTE_FILE = 'kept.json'
export const INFO_FILE = 'info'
// Decrypted files of a password share: never kept past the page.
export const PAYLOAD_FILE = 'payload'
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

async function readNote (folder) {
  try {
    const note = JSON.parse(await (await (await folder.getFileHandle(NOTE_FILE)).getFile()).text())
    return note && typeof note === 'object' ? note : null
  } catch {
    return null
  }
}

// Whether a kept share is to go: saved, a week without a visit, or no note
// at all (its page went before it wrote one).
export function keptShareExpired (note, now = Date.now()) {
  if (!note || note.saved || !Number.isFinite(note.at)) return true
  return now - note.at > KEEP_MS || note.at - now > KEEP_MS
}

// Removes what pages that are gone left behind (a closed tab cannot always
// finish its own cleanup), and kept shares whose time is up.
export async function sweepLeftovers (now = Date.now()) {
  const root = await navigator.storage.getDirectory()
  const held = new Set((await navigator.locks.query()).held.map((lock) => lock.name))
  const names = []
  for await (const name of root.keys()) names.push(name)
  for (const name of names) {
    if (!name.startsWith(PREFIX) || held.has(name)) continue
    if (name.startsWith(KEPT_PREFIX)) {
      const folder = await root.getDirectoryHandle(name).catch(() => null)
      if (folder && !keptShareExpired(await readNote(folder), now)) {
        await folder.removeEntry(PAYLOAD_FILE).catch(() => {})
        continue
      }
    }
    await root.removeEntry(name, { recursive: true }).catch(() => {})
  }
}

// Holds the lock `name` for as long as the page lives; false when another
// page holds it (only when ifAvailable).
function holdLock (name, ifAvailable) {
  return new Promise((resolve) => {
    navigator.locks.request(name, { ifAvailable }, (lock) => {
      resolve(Boolean(lock))
      return lock ? new Promise(() => {}) : undefined
    })
  })
}

async function pageFolder (root, name, kept) {
  const folder = await root.getDirectoryHandle(name, { create: true })
  return {
    name,
    folder,
    kept,
    async file (fileName) {
      return (await folder.getFileHandle(fileName)).getFile()
    },
    async remove (fileName) {
      await folder.removeEntry(fileName).catch(() => {})
    },
    readNote: () => readNote(folder),
    async writeNote (note) {
      const writable = await (await folder.getFileHandle(NOTE_FILE, { create: true })).createWritable()
      await writable.write(JSON.stringify(note))
      await writable.close()
    },
    async read (fileName) {
      try {
        return new Uint8Array(await (await (await folder.getFileHandle(fileName)).getFile()).arrayBuffer())
      } catch {
        return null
      }
    },
    async write (fileName, bytes) {
      const writable = await (await folder.getFileHandle(fileName, { create: true })).createWritable()
      await writable.write(bytes)
      await writable.close()
    },
    async removeAll () {
      for (let tries = 1; ; tries++) {
        try {
          await root.removeEntry(name, { recursive: true })
          return
        } catch (err) {
          if (err?.name === 'NotFoundError') return
          if (err?.name !== 'NoModificationAllowedError' || tries >= REMOVE_TRIES) return
          await new Promise((resolve) => setTimeout(resolve, REMOVE_RETRY_MS))
        }
      }
    }
  }
}

// A new folder for this page alone, locked for as long as the page lives.
export async function openPageFolder () {
  const name = PREFIX + crypto.randomUUID()
  await holdLock(name, false)
  return pageFolder(await navigator.storage.getDirectory(), name, false)
}

// The folder that keeps the share `infoHash` (40 lowercase hex digits), or
// null while another page has it open.
export async function openKeptFolder (infoHash) {
  const name = KEPT_PREFIX + infoHash
  if (!await holdLock(name, true)) return null
  return pageFolder(await navigator.storage.getDirectory(), name, true)
}
