// The shared module of both pages: the share engine, the options step and the
// password package. Polyfills come first so they exist before the engine runs.
import './polyfills.js'

export { listShare, startShare } from './share.js'
export { showError } from './show-error.js'
export { fillExpirySelect, readShareOptions } from './options.js'
export { derivePackageKey } from './package.js'
export { base64ToBytes, buildShareLink, errorText, formatRemaining, hasAllPieces } from './format.js'

// No context menu anywhere in the app, from the moment this module loads.
window.addEventListener('contextmenu', (event) => event.preventDefault(), { capture: true })
