// The only module that talks to the desktop shell. The shell installs
// `window.pellvane` before any page script runs; see docs/bridge.md.
import { operation } from './contract.js'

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

const PICK_FILES = operation('pick_files')
const PICK_FOLDER = operation('pick_folder')
const EXPAND_PATHS = operation('expand_paths')
const SHARE_BUILD = operation('share_build')
const SHARE_RELEASE = operation('share_release')
const UPDATE_CHECK = operation('update_check')
const UPDATE_DOWNLOAD_AND_INSTALL = operation('update_download_and_install')
const APP_RESTART = operation('app_restart')
const NETWORK_SETTINGS = operation('network_settings')

export const pickFiles = () => invoke(PICK_FILES)
export const pickFolder = () => invoke(PICK_FOLDER)
export const expandPaths = (paths) => invoke(EXPAND_PATHS, { paths })
// files: as expand_paths listed them; a password makes it a password share.
// onMessage gets the build's { event: 'Progress', data } messages.
export const shareBuild = (files, password, onMessage) => invoke(SHARE_BUILD, password ? { files, password } : { files }, onMessage)
export const shareRelease = (token) => invoke(SHARE_RELEASE, { token })
export const checkForUpdate = () => invoke(UPDATE_CHECK)
export const downloadAndInstallUpdate = (rid, onMessage) => invoke(UPDATE_DOWNLOAD_AND_INSTALL, { rid }, onMessage)
export const restartApp = () => invoke(APP_RESTART)
// The network.json settings the shell read at start; see network-settings.js.
export const networkSettings = () => invoke(NETWORK_SETTINGS)

// Resolved when called, so a table without it fails the call, not the page.
export const receiversDownloading = (count) => new Promise((resolve) => resolve(invoke(operation('receivers_downloading'), { count })))
const SHARE_NOTIFY = operation('share_notify')
// A desktop notice about the calling window's share; clicking it shows the window.
export const shareNotify = (text) => invoke(SHARE_NOTIFY, { text })
