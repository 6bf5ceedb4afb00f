// The sender's receivers list, over real WebRTC: a partial receiver that
// leaves, and a download page receiver that finishes and with that reaches
// the share's download limit.
import { after, afterEach, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { join } from 'node:path'
import { Harness, bytes, magnetOf, startSharing, waitLive } from './harness.mjs'

const SIZE = 2 * 1024 * 1024
const TIMEOUT = 120000

let h
before(async () => { h = await Harness.start() })
afterEach(async () => { await h.closeContexts() })
after(async () => { await h?.stop() })

// A plain WebTorrent page that asks the share for its first `pieces` pieces only.
async function partialReceiver (magnet, pieces) {
  const { page, context } = await h.enginePage()
  await page.evaluate(({ magnet, tracker, pieces }) => {
    const torrent = new window.WebTorrent().add(magnet, { announce: [tracker], deselect: true })
    torrent.on('ready', () => torrent.select(0, pieces - 1, 1))
    // Its own count of the pieces it holds, and of all there are.
    window.held = () => {
      let n = 0
      for (let i = 0; i < torrent.pieces.length; i++) if (torrent.bitfield.get(i)) n++
      return { n, total: torrent.pieces.length }
    }
  }, { magnet, tracker: h.trackerInfo.url, pieces })
  return { page, context }
}

const rowsOf = (page) => page.evaluate(() => [...document.querySelectorAll('#receiversList .receiver')].map((li) => ({
  name: li.querySelector('.receiver-name').textContent,
  kind: li.querySelector('.receiver-kind').textContent,
  state: li.querySelector('.receiver-state').textContent,
  bar: li.querySelector('progress').value,
  traffic: li.querySelector('.receiver-traffic').textContent
})))

const untilRows = (page, predicate, arg) => page.waitForFunction(predicate, arg, { timeout: TIMEOUT, polling: 100 })

test('each receiver gets a row: who, how far, how fast and how; a leaver stays; a finish is told once', async () => {
  const root = await h.fixtures('receivers', { 'holiday.mp4': bytes(SIZE, 9) })
  const path = join(root, 'holiday.mp4')
  const { page, shell } = await h.appPage(`/share.html?path=${encodeURIComponent(path)}`, { setupShell: (s) => s.grant(path) })
  await startSharing(page, { max: '1' })
  const link = await waitLive(page)
  assert.equal(await page.isVisible('#receiversView'), true)
  assert.equal(await page.textContent('#receiversSummary'), 'Receivers: 0 now • 0 finished • 0 B sent • 0 B/s')

  // A receiver that takes 40 pieces: its row shows what it counts itself.
  const partial = await partialReceiver(magnetOf(link), 40)
  await partial.page.waitForFunction(() => window.held().n === 40, null, { timeout: TIMEOUT })
  const own = await partial.page.evaluate(() => window.held())
  const percent = Math.floor((own.n * 100) / own.total)
  await untilRows(page, (text) => document.querySelector('#receiversList .receiver-state')?.textContent === text, `${percent} %`)
  await untilRows(page, () => document.querySelector('#receiversList .receiver-kind')?.textContent !== '')
  let rows = await rowsOf(page)
  assert.equal(rows.length, 1)
  assert.deepEqual({ name: rows[0].name, kind: rows[0].kind, bar: rows[0].bar }, { name: 'WebTorrent 3.0', kind: 'local network', bar: percent })
  assert.match(rows[0].traffic, /^\d+(\.\d)? [KMG]?B\/s • \d+(\.\d)? [KMG]?B sent$/)
  assert.match(await page.textContent('#receiversSummary'), /^Receivers: 1 now • 0 finished • \d+(\.\d)? [KM]?B sent • /)

  await partial.context.close()
  await untilRows(page, (text) => document.querySelector('#receiversList .receiver-state')?.textContent === text, `left at ${percent} %`)
  assert.match(await page.textContent('#receiversSummary'), /^Receivers: 0 now • 0 finished • /)

  // The download page names its browser; its finish uses the share's one download.
  const full = await h.receiver(link)
  await full.page.locator('#saveAllBtn:enabled').waitFor({ timeout: TIMEOUT })
  await page.waitForFunction(() => window.__closeCount === 1, null, { timeout: TIMEOUT })
  rows = await rowsOf(page)
  assert.equal(rows.length, 2)
  assert.equal(rows[0].state, `left at ${percent} %`)
  assert.match(rows[1].name, /^(Chrome|Chromium) \d+ on Linux$/)
  assert.deepEqual({ state: rows[1].state, bar: rows[1].bar, kind: rows[1].kind }, { state: 'Done', bar: 100, kind: 'local network' })
  assert.match(await page.textContent('#receiversSummary'), /^Receivers: 0 now • 1 finished • /)

  const notices = shell.calls.filter(([command]) => command === 'share_notify').map(([, args]) => args.text)
  const who = rows[1].name.replace(/ \d+ on /, ' on ')
  assert.deepEqual(notices, [`holiday.mp4 — downloaded by ${who}`, 'holiday.mp4 — the download limit was reached, so the share ended'])
  // Downloading counts as the shell was told them: some, then none at the end.
  const counts = shell.calls.filter(([command]) => command === 'receivers_downloading').map(([, args]) => args.count)
  assert.ok(counts.some((n) => n >= 1), JSON.stringify(counts))
  assert.equal(counts.at(-1), 0)
  assert.deepEqual([page.errors, full.page.errors], [[], []])
})
