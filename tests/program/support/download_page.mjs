// A receiver on the download page that a test drives step by step: Debian's
// Chromium on a profile kept on disk (so the page's private files are real
// files that outlive a crash), one page per share link, what the page shows
// and keeps, its files saved through their buttons; and the browser killed
// as a crash would end it.
import { readdirSync, readFileSync } from 'node:fs'
import { readFile } from 'node:fs/promises'
import { createRequire } from 'node:module'
import { join } from 'node:path'
import { repoRoot } from './paths.mjs'
import { giveUp, processEnded, waitUntil } from './program.mjs'
import { CHROMIUM_ARGS, toLocalLink } from './receiver.mjs'

const require = createRequire(join(repoRoot, 'ui', 'package.json'))
const { chromium } = require('playwright-core')

// The browser's own process: the one started with this profile that is no
// renderer, GPU or utility helper.
function browserPid (profileDir) {
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue
    try {
      const args = readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0')
      if (args.includes(`--user-data-dir=${profileDir}`) && !args.some((a) => a.startsWith('--type='))) return Number(entry)
    } catch {}
  }
  return null
}

export class ReceivingBrowser {
  static async launch (profileDir, { trackerUrl }) {
    const context = await chromium.launchPersistentContext(profileDir, {
      executablePath: '/usr/bin/chromium',
      args: CHROMIUM_ARGS,
      headless: true,
      acceptDownloads: true,
      // Lets the engine show its real host candidates.
      permissions: ['microphone']
    })
    await context.addInitScript((url) => { globalThis.WEBTORRENT_ANNOUNCE = [url] }, trackerUrl)
    const pid = browserPid(profileDir)
    if (!pid) throw new Error(`no browser process for ${profileDir}`)
    return new ReceivingBrowser(context, pid)
  }

  constructor (context, pid) {
    this.context = context
    this.pid = pid
  }

  async open (link, downloadOrigin) {
    const page = await this.context.newPage()
    await page.goto(toLocalLink(link, downloadOrigin))
    return page
  }

  // SIGKILL, as a crash: nothing of the page runs after it.
  async kill () {
    process.kill(this.pid, 'SIGKILL')
    await waitUntil(() => processEnded(this.pid), { what: 'the killed browser to end' })
    await this.context.close().catch(() => {})
  }

  async close () {
    if (!processEnded(this.pid)) await this.context.close().catch(() => {})
  }
}

// What the page shows: its status line (and whether it is an error), the
// progress bar, the files listed and whether they can be saved.
export function pageState (page) {
  return page.evaluate(() => {
    const status = document.getElementById('status')
    const buttons = [...document.querySelectorAll('#fileList button')]
    return {
      status: status.textContent,
      error: status.classList.contains('error'),
      progress: Number(document.getElementById('progress').value),
      transferShown: !document.getElementById('transfer').hidden,
      listed: [...document.querySelectorAll('#fileList .name')].map((n) => n.textContent),
      ready: buttons.length > 0 && buttons.every((b) => !b.disabled)
    }
  })
}

// Waits until the page has received some bytes of the share but not all:
// the moment for a fault. Returns the page's state then.
export async function waitForMidTransfer (page, { timeoutMs = 600000 } = {}) {
  return waitUntil(async () => {
    const state = await pageState(page)
    if (state.error) throw giveUp(new Error(`the download page failed: ${state.status}`))
    if (state.ready) throw giveUp(new Error('the transfer was over before the fault: make the share larger'))
    return state.progress > 0 && state.progress < 1 && state
  }, { timeoutMs, intervalMs: 50, what: 'the first bytes of the share on the download page' })
}

// Waits until every file can be saved, and saves each through its button:
// { name: Buffer }. A loaded machine moves a share at a fraction of a MB/s.
export async function saveFiles (page, { timeoutMs = 900000 } = {}) {
  await waitUntil(async () => {
    const state = await pageState(page)
    if (state.error) throw giveUp(new Error(`the download page failed: ${state.status}`))
    return state.ready
  }, { timeoutMs, intervalMs: 100, what: 'the files to be ready on the download page' })
  const names = await page.locator('#fileList .name').allTextContents()
  const files = {}
  for (let i = 0; i < names.length; i++) {
    const [download] = await Promise.all([page.waitForEvent('download'), page.locator('#fileList button').nth(i).click()])
    files[names[i]] = await readFile(await download.path())
  }
  return files
}

// The page's private file system: { name: { file: size } } of its folders,
// { name: size } of loose files.
export function privateFiles (page) {
  return page.evaluate(async () => {
    const list = async (dir) => {
      const out = {}
      for await (const [name, handle] of dir.entries()) {
        out[name] = handle.kind === 'directory' ? await list(handle) : (await handle.getFile()).size
      }
      return out
    }
    return list(await navigator.storage.getDirectory())
  })
}
