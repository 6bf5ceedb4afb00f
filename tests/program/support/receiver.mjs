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
  async receive (link, options) {
    return this.#onPage(link, options, (page) => this.#saveFiles(page, options))
  }

  // The same for a password share: once the package is in, each of
  // `passwords` is tried in turn in the unlock form. Returns the texts shown
  // for the refused ones and the files the last one opened:
  // { refusals: [text], files: { name: Buffer } }.
  async receiveLocked (link, { passwords, ...options }) {
    return this.#onPage(link, options, async (page) => {
      const refusals = []
      for (const [i, password] of passwords.entries()) {
        await page.locator('#unlock').waitFor({ state: 'visible', timeout: options.timeoutMs ?? 120000 })
        await page.locator('#passwordInput').fill(password)
        await page.locator('#unlockBtn').click()
        if (i === passwords.length - 1) break
        await page.locator('#unlockError').waitFor({ state: 'visible' })
        refusals.push(await page.locator('#unlockError').textContent())
      }
      return { refusals, files: await this.#saveFiles(page, options) }
    })
  }

  async #onPage (link, { downloadOrigin, trackerUrl }, use) {
    // Granting the microphone lets the engine show its real host candidates.
    const context = await this.browser.newContext({ permissions: ['microphone'], acceptDownloads: true })
    try {
      await context.addInitScript((url) => { globalThis.WEBTORRENT_ANNOUNCE = [url] }, trackerUrl)
      const page = await context.newPage()
      await page.goto(toLocalLink(link, downloadOrigin))
      return await use(page)
    } finally {
      await context.close().catch(() => {})
    }
  }

  async #saveFiles (page, { timeoutMs = 120000 }) {
    try {
      // The list shows up with the file names; its buttons work once all is in.
      await page.locator('#filesSection').waitFor({ state: 'visible', timeout: timeoutMs })
      await page.waitForFunction(() => {
        const buttons = [...document.querySelectorAll('#fileList button')]
        return buttons.length > 0 && buttons.every((b) => !b.disabled)
      }, null, { timeout: timeoutMs, polling: 250 })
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
  }

  // A page of the test's own in this browser, with the download page's
  // permissions: { page, close }.
  async openPage (url) {
    const context = await this.browser.newContext({ permissions: ['microphone'] })
    const page = await context.newPage()
    await page.goto(url)
    return { page, close: () => context.close().catch(() => {}) }
  }

  async close () {
    await this.browser?.close().catch(() => {})
  }
}
