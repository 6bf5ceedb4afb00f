// How the pages name what is shared: a path by its last part, a set of share
// names by the one folder they sit in. Pure, so every page and test uses it.

const afterLast = (text, separators) =>
  text.slice(Math.max(...separators.map((s) => text.lastIndexOf(s))) + 1)

// Names inside a share are "/"-separated; a "\" there belongs to the name
// (a Linux file may be called "a\b.txt").
export function baseName (name) {
  return afterLast(name, ['/'])
}

// A path the shell gives is the system's own: on Windows either separator
// may appear, so both end a part.
export function pathLabel (path) {
  return afterLast(path, ['/', '\\'])
}

// The first part of the first name, when every name lies below it; null for
// loose files (or one file alone).
export function rootFolder (names) {
  const first = names[0] ?? ''
  const cut = first.indexOf('/')
  if (cut < 0) return null
  const root = first.slice(0, cut)
  return names.every((n) => n.startsWith(root + '/')) ? root : null
}

export function isSingleFolder (names) {
  return rootFolder(names) !== null
}

// "{root} • {count} files" for one chosen folder, the name for one file,
// "{count} files" otherwise.
export function shareTitle (names) {
  const root = rootFolder(names)
  if (root !== null) return `${root} • ${names.length} files`
  if (names.length === 1) return names[0] ?? ''
  return `${names.length} files`
}
