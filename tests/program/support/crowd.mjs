// Many receivers of one share at once, each a page of the public download
// page: what each shows, the files each saved and whether they are intact.
// Receivers are lean headless Chromium pages: either one browser each, with a
// profile of its own on disk (the benchmarks: nothing shared between them),
// or contexts of one browser (tests: fewer processes on a busy machine).
import { spawnSync } from 'node:child_process'
import { createHash } from 'node:crypto'
import { createReadStream } from 'node:fs'
import { mkdtemp, rm } from 'node:fs/promises'
import { createRequire } from 'node:module'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { NOT_SHARING_TEXT } from '../../../web/download/src/diagnosis.js'
import { repoRoot } from './paths.mjs'
import { CHROMIUM_ARGS, toLocalLink } from './receiver.mjs'

const require = createRequire(join(repoRoot, 'ui', 'package.json'))
const { chromium } = require('playwright-core')

// What a crowd of browsers on two cores can spare: no GPU or rasteriser
// process, no extensions or audio, and no throttling of pages that a busy
// machine could take for background ones.
export const LEAN_CHROMIUM_ARGS = [
  ...CHROMIUM_ARGS,
  '--disable-software-rasterizer', '--disable-extensions', '--mute-audio',
  '--disable-renderer-backgrounding', '--disable-background-timer-throttling',
  '--disable-backgrounding-occluded-windows',
  '--disable-features=Translate,MediaRouter,OptimizationHints,AutofillServerCommunication'
]

const CONTEXT_OPTIONS = { permissions: ['microphone'], acceptDownloads: true }

// What the page shows now: complete (its files offered), an error, idle
// (nothing received and no peer: waiting for a sender), waiting (part
// received, kept, and the sender away) or on its way (busy).
const PAGE_STATE = (notSharing) => {
  const text = (id) => document.getElementById(id)?.textContent ?? ''
  const status = document.getElementById('status')
  const buttons = [...document.querySelectorAll('#fileList button')]
  const complete = !document.getElementById('filesSection').hidden && buttons.length > 0 && buttons.every((b) => !b.disabled)
  const progress = Number(document.getElementById('progress')?.value ?? 0)
  const idle = progress === 0 && / 0 peers$/.test(text('stats'))
  return {
    state: complete ? 'complete' : status.classList.contains('error') ? 'error' : idle ? 'idle' : text('status') === notSharing ? 'waiting' : 'busy',
    status: text('status'),
    stats: text('stats'),
    progress
  }
}

// A receiver's state, 'gone' when its page no longer answers.
const stateOf = (receiver) => receiver.state().catch((err) => ({ state: 'gone', status: err.message.split('\n')[0], stats: '' }))

// Once nothing can come to the receivers any more (the share ended), waits
// until every one has settled: complete, an error, idle with nothing, or
// waiting with part of it for the sender to come back; one
// still busy after `timeoutMs` is reported as it stands. Answers the states.
export async function settledStates (crowd, { timeoutMs, intervalMs = 1000 }) {
  const deadline = performance.now() + timeoutMs
  for (;;) {
    const states = await Promise.all(crowd.map(stateOf))
    if (states.every((s) => s.state !== 'busy') || performance.now() > deadline) return states
    await new Promise((resolve) => setTimeout(resolve, intervalMs))
  }
}

export class CrowdReceiver {
  constructor (context, page, { dir, browser, index }) {
    this.context = context
    this.page = page
    this.dir = dir
    this.browser = browser
    this.index = index
    this.openedAt = null
  }

  // A browser of its own, its profile in a fresh folder.
  static async launchBrowser ({ trackerUrl, index = 0 }) {
    const dir = await mkdtemp(join(tmpdir(), 'pellvane-crowd-'))
    try {
      const context = await chromium.launchPersistentContext(dir, {
        executablePath: '/usr/bin/chromium', args: LEAN_CHROMIUM_ARGS, headless: true, ...CONTEXT_OPTIONS
      })
      await context.addInitScript((url) => { globalThis.WEBTORRENT_ANNOUNCE = [url] }, trackerUrl)
      return new CrowdReceiver(context, context.pages()[0] ?? await context.newPage(), { dir, index })
    } catch (err) {
      await rm(dir, { recursive: true, force: true })
      throw err
    }
  }

  // A context of a shared browser (launched by launchSharedBrowser).
  static async inBrowser (browser, { trackerUrl, index = 0 }) {
    const context = await browser.newContext(CONTEXT_OPTIONS)
    await context.addInitScript((url) => { globalThis.WEBTORRENT_ANNOUNCE = [url] }, trackerUrl)
    return new CrowdReceiver(context, await context.newPage(), { index })
  }

  static launchSharedBrowser () {
    return chromium.launch({ executablePath: '/usr/bin/chromium', args: LEAN_CHROMIUM_ARGS, headless: true })
  }

  // Opens a share link on the local copy of the download page; waits only
  // for the document (with many pages loading at once on a busy machine, its
  // load can take minutes).
  async open (link, downloadOrigin, { timeoutMs = 600000 } = {}) {
    this.openedAt = performance.now()
    await this.page.goto(toLocalLink(link, downloadOrigin), { waitUntil: 'domcontentloaded', timeout: timeoutMs })
  }

  async state () {
    return this.page.evaluate(PAGE_STATE, NOT_SHARING_TEXT)
  }

  // Waits until the page offers the files or shows an error; a receiver that
  // gets neither within `timeoutMs` is reported as it stands, never waited on
  // for longer. Answers its state and the milliseconds since it opened.
  async outcome ({ timeoutMs }) {
    try {
      await this.page.waitForFunction(() => {
        const buttons = [...document.querySelectorAll('#fileList button')]
        return (!document.getElementById('filesSection').hidden && buttons.length > 0 && buttons.every((b) => !b.disabled)) ||
          document.getElementById('status').classList.contains('error')
      }, null, { timeout: timeoutMs, polling: 500 })
      return { ...await this.state(), ms: performance.now() - this.openedAt }
    } catch (err) {
      const state = await stateOf(this)
      return { ...state, state: ['complete', 'error', 'gone'].includes(state.state) ? state.state : 'timeout', ms: performance.now() - this.openedAt, error: err.message.split('\n')[0] }
    }
  }

  // Saves what the page offers through its buttons: one file through its own
  // button, several as the page's zip. Answers { name: sha256 } of the saved
  // files (the zip's entries read back by Python's zipfile).
  async savedDigests () {
    const names = await this.page.locator('#fileList .name').allTextContents()
    const button = names.length === 1 ? this.page.locator('#fileList button').first() : this.page.locator('#saveAllBtn')
    const [download] = await Promise.all([this.page.waitForEvent('download', { timeout: 0 }), button.click()])
    const path = await download.path()
    try {
      if (names.length === 1) return { [names[0]]: await fileDigest(path) }
      return zipDigests(path)
    } finally {
      await download.delete().catch(() => {})
    }
  }

  async close () {
    await this.context.close().catch(() => {})
    if (this.dir) await rm(this.dir, { recursive: true, force: true })
  }
}

export async function fileDigest (path) {
  const hash = createHash('sha256')
  for await (const chunk of createReadStream(path, { highWaterMark: 4 * 1024 * 1024 })) hash.update(chunk)
  return hash.digest('hex')
}

// Every entry of a zip with the SHA-256 of its bytes, read by an independent
// reader; entry names are taken as the zip stores them.
export function zipDigests (path) {
  const script = 'import hashlib, json, sys, zipfile\n' +
    'z = zipfile.ZipFile(sys.argv[1])\n' +
    'print(json.dumps({i.filename: hashlib.sha256(z.read(i)).hexdigest() for i in z.infolist() if not i.is_dir()}))\n'
  const run = spawnSync('python3', ['-c', script, path], { encoding: 'utf8', maxBuffer: 64 * 1024 * 1024 })
  if (run.status !== 0) throw new Error(`the saved zip does not read back: ${run.stderr.trim()}`)
  return JSON.parse(run.stdout)
}

// Compares what a receiver saved with the shared files ({ name: sha256 },
// names relative to the share as the page lists them): answers the problems,
// empty when every byte arrived.
export function digestProblems (saved, expected) {
  const problems = []
  for (const [name, digest] of Object.entries(expected)) {
    if (!(name in saved)) problems.push(`${name} is missing`)
    else if (saved[name] !== digest) problems.push(`${name} differs`)
  }
  for (const name of Object.keys(saved)) if (!(name in expected)) problems.push(`${name} was not shared`)
  return problems
}
