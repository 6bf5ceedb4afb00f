// The setup the download page's resume and file-choice tests share: one
// harness per test file, plain seeders of small pieces (ended after each
// test with every page), and pages on share links with their errors kept.
/* global Navigator -- in init scripts, which run in the page */
import { after, afterEach, before } from 'node:test'
import { Harness, toLocalLink } from './harness.mjs'
import { startShareSeeder } from './download-seeder.mjs'

export const PIECE = 16384

// Registers the file's hooks; t.h is the harness once they have run.
export function downloadTests () {
  const seeders = []
  const t = {
    h: null,
    // Seeds `files` ([{ path, bytes }]) as the folder `name` (null: the one file).
    async seed (name, files) {
      const seeder = await startShareSeeder(t.h.browser, { name, files, pieceLength: PIECE, tracker: t.h.trackerInfo.url })
      seeders.push(seeder)
      return seeder
    },
    // A receiver's context (`options` for the browser's), announcing to the tracker.
    async context (options = {}) {
      const context = await t.h.browser.newContext({ permissions: ['microphone'], acceptDownloads: true, ...options })
      t.h.contexts.push(context)
      await context.addInitScript((url) => { globalThis.WEBTORRENT_ANNOUNCE = [url] }, t.h.trackerInfo.url)
      return context
    },
    // The download page on `link` in a new page of `context`; page.errors collects its errors.
    async openPage (context, link) {
      const page = await context.newPage()
      page.errors = []
      page.on('pageerror', (err) => page.errors.push(err))
      await page.goto(toLocalLink(link, t.h.download.origin))
      return page
    }
  }
  before(async () => { t.h = await Harness.start() })
  afterEach(async () => {
    await t.h.closeContexts()
    for (const s of seeders.splice(0)) await s.close()
  })
  after(async () => { await t.h?.stop() })
  return t
}

// Where the browser offers a folder dialog the page writes into the picked
// folder; here a private folder, "picked", stands in for the user's.
export function fakeFolderDialog () {
  Object.defineProperty(Navigator.prototype, 'webdriver', { get: () => false })
  window.showDirectoryPicker = async () => (await navigator.storage.getDirectory()).getDirectoryHandle('picked', { create: true })
}
