// The test harness borrows its packages from the page project's node_modules
// (installed by scripts/install-deps.sh); nothing is installed for tests alone.
import { createRequire } from 'node:module'
import { pathToFileURL } from 'node:url'
import { repoRoot } from './paths.mjs'
import { join } from 'node:path'

const require = createRequire(join(repoRoot, 'ui', 'package.json'))

export const WebSocket = require('ws')
export const WebSocketServer = require('ws').WebSocketServer

// bittorrent-tracker's server is an ES module exported for import only.
export async function importTrackerServer () {
  const dir = join(repoRoot, 'ui', 'node_modules', 'bittorrent-tracker')
  const module = await import(pathToFileURL(join(dir, 'server.js')).href)
  return module.Server ?? module.default
}
