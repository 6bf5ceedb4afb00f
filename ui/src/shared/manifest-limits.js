// How many files a share may list to the page, and how large a password
// package's manifest may be. No real share comes near: the program shares at
// most 5000 files, each entry some dozens of bytes. Anything past it comes
// from a sender out to fill the receiver's memory, so it is refused before it
// is gathered or parsed.
export const MAX_MANIFEST_BYTES = 64 * 1024 * 1024
export const MAX_MANIFEST_ENTRIES = 100000
// Values an entry may take (the writer's take 4: the entry and three commas).
const VALUES_PER_ENTRY = 16

export class TooManyFilesError extends Error {
  constructor (limit) {
    super(`This share holds more than ${String(limit).replace(/\B(?=(\d{3})+$)/g, ',')} files — too many for this page to show.`)
    this.name = 'TooManyFilesError'
  }
}

export class ManifestTooLargeError extends Error {
  constructor () {
    super('This share\'s file list is too large for this page (more than 64 MB) — nothing was kept.')
    this.name = 'ManifestTooLargeError'
  }
}

export function checkManifestLength (length) {
  if (length > MAX_MANIFEST_BYTES) throw new ManifestTooLargeError()
}

const QUOTE = 0x22
const BACKSLASH = 0x5c
const COMMA = 0x2c
const OPEN_ARRAY = 0x5b
const OPEN_OBJECT = 0x7b

// What JSON.parse would build from the manifest, counted as its bytes come
// in, before it builds any of it: objects and arrays may number at most one
// an entry (and the two around them), other values a few an entry. Every
// "{" or "[" outside a string opens one; every "," outside one adds one.
// Returns a function to feed the bytes to, in order; it throws at the first
// byte past either count.
export function manifestCounter (maxFiles = Infinity) {
  const entries = Math.min(maxFiles, MAX_MANIFEST_ENTRIES)
  const maxContainers = entries + 2
  const maxCommas = entries * VALUES_PER_ENTRY
  let containers = 0
  let commas = 0
  let inString = false
  let escaped = false
  return (bytes) => {
    for (let i = 0; i < bytes.length; i++) {
      const b = bytes[i]
      if (inString) {
        if (escaped) escaped = false
        else if (b === BACKSLASH) escaped = true
        else if (b === QUOTE) inString = false
      } else if (b === QUOTE) {
        inString = true
      } else if (b === OPEN_OBJECT || b === OPEN_ARRAY) {
        if (++containers > maxContainers) throw new TooManyFilesError(entries)
      } else if (b === COMMA) {
        if (++commas > maxCommas) throw new ManifestTooLargeError()
      }
    }
  }
}
