import { test } from 'node:test'
import assert from 'node:assert/strict'
import { readFile, readdir } from 'node:fs/promises'
import { join } from 'node:path'
import { build } from '../../build.mjs'

const dist = new URL('../../dist/', import.meta.url).pathname

test('the build writes two pages and exactly three hashed modules that fit the shell\'s policy', async () => {
  const names = await build({ quiet: true })
  assert.deepEqual((await readdir(dist)).sort(), ['assets', 'index.html', 'share.html'])
  const assets = (await readdir(join(dist, 'assets'))).sort()
  assert.equal(assets.length, 3)
  assert.match(names.main, /^main-[A-Z0-9]{8}\.js$/)
  assert.match(names.share, /^share-[A-Z0-9]{8}\.js$/)
  assert.match(names.shared, /^shared-[A-Z0-9]{8}\.js$/)

  for (const [page, entry, title] of [['index.html', names.main, 'Pellvane'], ['share.html', names.share, 'Pellvane Share']]) {
    const html = await readFile(join(dist, page), 'utf8')
    assert.equal(html.match(/<style\b[^>]*>/g).join(), '<style nonce="%STYLE_NONCE%">', page)
    assert.deepEqual(html.match(/<script\b[^>]*>/g), [`<script type="module" src="./assets/${entry}">`], page)
    assert.ok(html.includes(`href="./assets/${names.shared}"`), page)
    assert.doesNotMatch(html, /\sstyle=|\son[a-z]+=/i, `${page}: inline style or handler attribute`)
    assert.ok(html.includes(`<title>${title}</title>`), page)
    for (const id of ['optionsView', 'optFileName', 'password', 'expiry', 'maxDownloads', 'startBtn', 'shareView', 'fileName', 'status', 'expiryEl', 'downloadsEl', 'qr', 'link', 'copyBtn', 'stopBtn']) {
      assert.equal(html.split(`id="${id}"`).length, 2, `${page}: #${id}`)
    }
  }
  const entries = [names.main, names.share]
  for (const name of entries) {
    const js = await readFile(join(dist, 'assets', name), 'utf8')
    assert.ok(js.includes(`from"./${names.shared}"`), `${name} imports the shared module`)
  }
  const all = (await Promise.all(assets.map((a) => readFile(join(dist, 'assets', a), 'utf8')))).join('\n')
  assert.doesNotMatch(all, /sourceMappingURL|\bimport\(/, 'no source maps, no dynamic imports')
  // The shell writes password packages; the pages never encrypt one.
  assert.doesNotMatch(all, /subtle\.encrypt\b/, 'no password package writer in the pages')
})
