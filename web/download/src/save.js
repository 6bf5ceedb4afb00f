// Saving a Blob as a stream: into the file the user picks in the browser's
// save dialog where there is one, otherwise as the browser's own download.
// The Blobs are slices of private files, so neither way copies a share into
// memory.
const URL_LIFETIME_MS = 60000
const objectUrls = new Set()

// A browser under automation cannot answer a save dialog; it downloads.
export const canPickSaveTarget = () => typeof window.showSaveFilePicker === 'function' && !navigator.webdriver

function download (blob, name) {
  const url = URL.createObjectURL(blob)
  objectUrls.add(url)
  const a = document.createElement('a')
  a.href = url
  a.download = name
  a.rel = 'noopener'
  document.body.append(a)
  a.click()
  a.remove()
  // The download holds its own reference by then.
  setTimeout(() => { URL.revokeObjectURL(url); objectUrls.delete(url) }, URL_LIFETIME_MS)
}

// makeBlob: async () → Blob, called after the dialog, since the dialog must
// open while the click still counts as the user's. Resolves to 'picked' once
// the file is written, 'downloaded' once the download has started, or
// 'cancelled'.
export async function saveAs (name, makeBlob) {
  if (canPickSaveTarget()) {
    let handle = null
    try {
      handle = await window.showSaveFilePicker({ suggestedName: name })
    } catch (err) {
      if (err?.name === 'AbortError') return 'cancelled'
      // Refused for another reason (a blocked file type, say): download instead.
    }
    if (handle) {
      const blob = await makeBlob()
      await blob.stream().pipeTo(await handle.createWritable())
      return 'picked'
    }
  }
  download(await makeBlob(), name)
  return 'downloaded'
}

// A browser under automation cannot answer a folder dialog either.
export const canPickFolder = () => typeof window.showDirectoryPicker === 'function' && !navigator.webdriver

// Writes each entry ({ name, blob }, names already safe and distinct) at its
// path inside a folder the user picks, one stream per file, so no file is
// ever held whole. onFile(index) after each. Resolves to 'picked' or
// 'cancelled'.
export async function saveToFolder (entries, onFile = () => {}) {
  let root
  try {
    root = await window.showDirectoryPicker({ mode: 'readwrite' })
  } catch (err) {
    if (err?.name === 'AbortError') return 'cancelled'
    throw err
  }
  for (const [index, { name, blob }] of entries.entries()) {
    const parts = name.split('/')
    let folder = root
    for (const part of parts.slice(0, -1)) folder = await folder.getDirectoryHandle(part, { create: true })
    const handle = await folder.getFileHandle(parts[parts.length - 1], { create: true })
    await blob.stream().pipeTo(await handle.createWritable())
    onFile(index)
  }
  return 'picked'
}

export function revokeSaves () {
  for (const url of objectUrls) URL.revokeObjectURL(url)
  objectUrls.clear()
}
