// The names the page saves files under, alone or in the zip of "Save all".
// Names come from the sender, so they are reduced to plain relative paths
// that every system takes as they are.
import { plainText } from './util.js'
import { windowsName } from './windows-name.js'

const MAX_COMPONENT_BYTES = 255
const MAX_NAME_BYTES = 1024
const MAX_EXTENSION = 16

// What TextEncoder would make of it, without making it: every name is
// measured, some of them many times.
function utf8Length (text) {
  let length = 0
  for (let i = 0; i < text.length; i++) {
    const unit = text.charCodeAt(i)
    if (unit < 0x80) length += 1
    else if (unit < 0x800) length += 2
    else if (unit >= 0xd800 && unit < 0xdc00 && (text.charCodeAt(i + 1) & 0xfc00) === 0xdc00) { length += 4; i++ } else length += 3
  }
  return length
}

// Cut at whole characters, keeping a short extension.
function shortComponent (part) {
  if (utf8Length(part) <= MAX_COMPONENT_BYTES) return part
  const dot = part.lastIndexOf('.')
  const extension = dot > 0 && part.length - dot <= MAX_EXTENSION ? part.slice(dot) : ''
  let stem = ''
  let room = MAX_COMPONENT_BYTES - utf8Length(extension)
  for (const char of part.slice(0, part.length - extension.length)) {
    room -= utf8Length(char)
    if (room < 0) break
    stem += char
  }
  return stem.trimEnd() + extension
}

// Windows' rules once more after the cut: it may leave a trailing dot, or
// only a device name; the "_" that needs is then well within the length.
const safeComponent = (part) => windowsName(shortComponent(windowsName(part)))

// A plain relative path that stays inside the folder it is saved or
// extracted to, on any system: no absolute prefix (/x, \x, //server/x,
// \\?\x), no drive (C:) at the start of any component, no "..", no
// backslashes, no component that Windows would trim to "." or "..", and none
// of the characters that plainText drops; every component as Windows takes
// it (see windowsName). Lengths fit what file systems take: a component at
// most 255 bytes, the whole at most 1024 (folders past that are left out,
// the file's own name stays).
export function safeEntryName (name) {
  const raw = plainText(name).replace(/\\/g, '/').split('/')
    .map((part) => part.replace(/^(?:[A-Za-z]:)+/, ''))
    .filter((part) => !/^[. ]*$/.test(part))
  // What is left of a device path's "\\?\" prefix.
  while (raw[0] === '?') raw.shift()
  const parts = raw.map(safeComponent).filter(Boolean)
  if (!parts.length) return 'file'
  const last = parts.pop()
  let length = utf8Length(last)
  const kept = []
  for (const part of parts) {
    length += utf8Length(part) + 1
    if (length > MAX_NAME_BYTES) break
    kept.push(part)
  }
  return [...kept, last].join('/')
}

// How a case-blind, normalising file system (Windows, macOS) tells names apart.
const sameOnDisk = (name) => name.normalize('NFC').toLowerCase()

// No entry may hide another when the zip is extracted: twins, also those
// that differ only in case or Unicode normal form, get " (2)", " (3)"…, and
// so does a file named like a folder of another entry. Linear in the names:
// each base remembers the next number to try, so a thousand twins do not
// each count up from 2.
export function uniqueEntryNames (names) {
  const safe = names.map(safeEntryName)
  const taken = new Set() // folded names of the entries so far and of every folder
  for (const name of safe) {
    for (let at = name.indexOf('/'); at >= 0; at = name.indexOf('/', at + 1)) taken.add(sameOnDisk(name.slice(0, at)))
  }
  const next = new Map() // folded base → the first number not yet tried
  return safe.map((base) => {
    const key = sameOnDisk(base)
    let name = base
    if (taken.has(key)) {
      let i = next.get(key) ?? 2
      while (taken.has(sameOnDisk(`${base} (${i})`))) i++
      name = `${base} (${i})`
      next.set(key, i + 1)
    }
    taken.add(sameOnDisk(name))
    return name
  })
}
