import { ready } from './shared-Stand1n.js'
document.body.dataset.ready = String(ready)
