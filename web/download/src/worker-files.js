// Synchronous access to the page's private files, in the worker: reads and
// writes at an offset with no copy through a stream and no main-thread time.
const handles = new Map() // "folder/file" → FileSystemSyncAccessHandle

async function folderHandle (folder) {
  const root = await navigator.storage.getDirectory()
  return root.getDirectoryHandle(folder)
}

export async function openFile (folder, file) {
  const key = `${folder}/${file}`
  if (!handles.has(key)) {
    const handle = await (await folderHandle(folder)).getFileHandle(file, { create: true })
    handles.set(key, await handle.createSyncAccessHandle())
  }
  return handles.get(key)
}

export function openedFile (folder, file) {
  const handle = handles.get(`${folder}/${file}`)
  if (!handle) throw new Error('Storage is closed')
  return handle
}

export function writeAt (handle, at, bytes) {
  let written = 0
  while (written < bytes.length) {
    const n = handle.write(bytes.subarray(written), { at: at + written })
    if (n <= 0) throw new DOMException('The browser refused to store more data.', 'QuotaExceededError')
    written += n
  }
}

export function readAt (handle, at, length) {
  const out = new Uint8Array(length)
  let got = 0
  while (got < length) {
    const n = handle.read(out.subarray(got), { at: at + got })
    if (n <= 0) break
    got += n
  }
  return got === length ? out : out.subarray(0, got)
}

export function closeFile (folder, file) {
  const key = `${folder}/${file}`
  const handle = handles.get(key)
  if (!handle) return
  handle.flush()
  handle.close()
  handles.delete(key)
}

export function closeAll () {
  for (const key of [...handles.keys()]) {
    const [folder, file] = key.split('/')
    closeFile(folder, file)
  }
}
