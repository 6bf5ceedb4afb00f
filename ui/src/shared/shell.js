// The only module that talks to the desktop shell. The shell installs
// `window.pellvane` before any page script runs; see docs/bridge.md.

const NO_SHELL = 'This page only works inside Pellvane.'

function bridge () {
  return globalThis.pellvane || null
}

// Calls a shell operation. Resolves with its JSON result; rejects with the
// shell's plain message text, which pages show unchanged.
export function invoke (command, args = {}, onMessage) {
  const shell = bridge()
  if (!shell) return Promise.reject(NO_SHELL)
  try {
    return Promise.resolve(shell.invoke(command, args, onMessage))
  } catch (err) {
    return Promise.reject(err)
  }
}

// Subscribes to a shell event; returns the unlisten function.
export function listen (event, handler) {
  const shell = bridge()
  if (!shell) return () => {}
  return shell.listen(event, handler)
}

export function closeWindow () {
  const shell = bridge()
  if (!shell) return Promise.resolve()
  return Promise.resolve(shell.closeWindow())
}

export const pickFiles = () => invoke('pick_files')
export const pickFolder = () => invoke('pick_folder')
export const expandPaths = (paths) => invoke('expand_paths', { paths })
export const readFileAsBase64 = (path) => invoke('read_file_as_base64', { path })
export const checkForUpdate = () => invoke('update_check')
export const downloadAndInstallUpdate = (rid, onMessage) => invoke('update_download_and_install', { rid }, onMessage)
export const restartApp = () => invoke('app_restart')
