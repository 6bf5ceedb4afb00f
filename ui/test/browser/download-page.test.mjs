// The public download page as a receiver: broken links, and what it leaves
// behind once a download is complete.
import { after, afterEach, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { join } from 'node:path'
import { Harness, bytes, receiveAll, startSharing, waitLive } from './harness.mjs'

let h
before(async () => { h = await Harness.start() })
afterEach(async () => { await h.closeContexts() })
after(async () => { await h?.stop() })

test('a link without a usable magnet URI says so', async () => {
  const context = await h.browser.newContext()
  h.contexts.push(context)
  for (const hash of ['', '#', '#%E0%A4%A', '#https%3A%2F%2Fexample.com']) {
    const page = await context.newPage()
    await page.goto(`${h.download.origin}/${hash}`)
    await page.locator('#status.error').waitFor()
    assert.equal(await page.textContent('#status'), 'This link is incomplete — ask the sender to send it again.', hash)
    assert.equal(await page.isVisible('#transfer'), false)
  }
})

test('a finished receiver stops serving the share and keeps nothing in browser storage', async () => {
  const root = await h.fixtures('gone', { 'g.bin': bytes(60000, 1) })
  const app = await h.appPage('/index.html')
  await app.page.waitForFunction(() => window.__listenerCount() === 4)
  app.shell.grant(join(root, 'g.bin'))
  await app.page.evaluate((p) => window.__emit('drag-drop', { paths: [p] }), join(root, 'g.bin'))
  await startSharing(app.page)
  const link = await waitLive(app.page)

  const first = await h.receiver(link)
  const got = await receiveAll(first.page)
  assert.ok(got['g.bin'].equals(bytes(60000, 1)))
  assert.match(await first.page.textContent('#status'), /^Download complete/)
  const storage = await first.page.evaluate(async () => {
    const names = []
    for await (const name of (await navigator.storage.getDirectory()).keys()) names.push(name)
    return { opfs: names, idb: (await indexedDB.databases()).map((d) => d.name), localStorage: localStorage.length, sessionStorage: sessionStorage.length }
  })
  assert.deepEqual(storage, { opfs: [], idb: [], localStorage: 0, sessionStorage: 0 })

  // With the sender gone, only the finished receiver could still serve it.
  await app.page.click('#stopBtn')
  const second = await h.receiver(link)
  await second.page.waitForTimeout(8000)
  assert.equal(await second.page.isVisible('#filesSection'), false)
  assert.equal(await second.page.evaluate(() => document.getElementById('progress').value), 0)
  assert.equal(await second.page.textContent('#status'), 'Waiting for the sender… Keep this page open.')
})
