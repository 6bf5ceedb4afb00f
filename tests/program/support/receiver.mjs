// The other side of a share: Debian's Chromium, headless with a fresh
// profile, opening a share link in the local copy of the download page and
// saving what it receives.
import { readFile } from 'node:fs/promises'
import { createRequire } from 'node:module'
import { join } from 'node:path'
import { repoRoot } from './paths.mjs'

const require = createRequire(join(repoRoot, 'ui', 'package.json'))
const { chromium } = require('playwright-core')

// The public download page that share links name; tests serve a local copy.
export const DOWNLOAD_PAGE_BASE = 'https://pellvane.app/download'

export const CHROMIUM_ARGS = [
  '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
  '--allow-loopback-in-peer-connection', '--disable-dev-shm-usage'
]

export function toLocalLink (link, origin) {
  if (!link.startsWith(`${DOWNLOAD_PAGE_BASE}/#`)) throw new Error(`not a share link: ${link}`)
  return `${origin}/${link.slice(DOWNLOAD_PAGE_BASE.length + 1)}`
}

export class Receiver {
  static async launch () {
    const r = new Receiver()
    r.browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: CHROMIUM_ARGS, headless: true })
    return r
  }

  // Opens the link with the tracker as the only announce address; waits for
  // the file list and saves every file through its button: { name: Buffer }.
  async receive (link, { downloadOrigin, trackerUrl, timeoutMs = 120000 }) {
    // Granting the microphone lets the engine show its real host candidates.
    const context = await this.browser.newContext({ permissions: ['microphone'], acceptDownloads: true })
    try {
      await context.addInitScript((url) => { globalThis.WEBTORRENT_ANNOUNCE = [url] }, trackerUrl)
      const page = await context.newPage()
      await page.goto(toLocalLink(link, downloadOrigin))
      try {
        await page.locator('#filesSection').waitFor({ state: 'visible', timeout: timeoutMs })
      } catch (err) {
        const state = await page.evaluate(() => ['status', 'stats'].map((id) => document.getElementById(id)?.textContent).join(' | ')).catch(() => '')
        throw new Error(`the download page received nothing (${state}): ${err.message.split('\n')[0]}`)
      }
      const names = await page.locator('#fileList .name').allTextContents()
      const files = {}
      for (let i = 0; i < names.length; i++) {
        const [download] = await Promise.all([page.waitForEvent('download'), page.locator('#fileList button').nth(i).click()])
        files[names[i]] = await readFile(await download.path())
      }
      return files
    } finally {
      await context.close().catch(() => {})
    }
  }

  async close () {
    await this.browser?.close().catch(() => {})
  }
}
