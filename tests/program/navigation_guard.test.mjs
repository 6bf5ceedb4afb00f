// Windows never leave the shell's pages. In the main window and in a share
// window, each with a live share, a dropped link, a script setting
// `location`, a link or a form to another site, a meta refresh and
// window.open leave the page where it is and open nothing, and the share goes
// on. A window the engine lets onto about:blank shows its own page again. A
// reply to a call made just before a reload, and a large result parked for
// the document before, never reach the new document.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { needsHooks, Program, waitUntil } from './support/program.mjs'
import { startStaticServer } from './support/servers.mjs'
import { startXvfb } from './support/xvfb.mjs'
import { attachShare, shareUrl, startSharing } from './share_window_support.mjs'

const MAIN_PAGE = 'pellvane://app/index.html'
const scratch = mkdtempSync(join(tmpdir(), 'pellvane-navigation-'))
const dropped = join(scratch, 'shared from the main window.txt')
const shared = join(scratch, 'shared in its own window.txt')
writeFileSync(dropped, 'main window\n')
writeFileSync(shared, 'share window\n')

let x, foreign, program

before(async () => {
  if (needsHooks) return
  x = await startXvfb()
  foreign = await startStaticServer(null)
  // The shell says what it refused; the test waits for that, not for a time.
  program = await Program.start({
    display: x.display,
    args: ['--share', shared],
    env: { QT_LOGGING_RULES: 'pellvane.navigation.info=true' }
  })
})

after(async () => {
  await program?.stop()
  await foreign?.stop()
  await x?.stop()
  rmSync(scratch, { recursive: true, force: true })
})

const q = JSON.stringify

// Hostile ways out of a page; `refused` is what the shell logs for them.
const ATTEMPTS = [
  { name: 'setting location', refused: 'navigation to', script: (url) => `location.href = ${q(url)}` },
  {
    name: 'a link',
    refused: 'navigation to',
    script: (url) => `(() => { const a = document.createElement('a'); a.href = ${q(url)}; document.body.append(a); a.click() })()`
  },
  {
    name: 'a form post',
    refused: 'navigation to',
    script: (url) => `(() => {
      const form = document.createElement('form'); form.method = 'post'; form.action = ${q(url)}
      document.body.append(form); form.submit()
    })()`
  },
  {
    name: 'a meta refresh',
    refused: 'navigation to',
    script: (url) => `document.head.insertAdjacentHTML('beforeend', '<meta http-equiv="refresh" content="0;url=' + ${q(url)} + '">')`
  },
  { name: 'window.open after a click', refused: 'a new window for', gesture: true, script: (url) => `String(window.open(${q(url)}))` },
  {
    name: 'a target=_blank link after a click',
    refused: 'a new window for',
    gesture: true,
    script: (url) => `(() => {
      const a = document.createElement('a'); a.href = ${q(url)}; a.target = '_blank'; document.body.append(a); a.click()
    })()`
  }
]

async function pageIds () {
  return (await program.pages()).map((t) => t.id).sort()
}

// Waits until the hostile step has had its effect: the shell's refusal, or
// (what must not happen) the page moving or the foreign site being asked.
async function outcome (target, url, refusal) {
  return waitUntil(async () => {
    if (program.stderr.includes(refusal)) return 'refused'
    const now = (await program.pages()).find((t) => t.id === target.id)
    if (now?.url !== target.url) return `the page moved to ${now?.url}`
    if (foreign.requests.some((r) => url.endsWith(r.url))) return 'the foreign site was asked'
    return false
  }, { what: refusal })
}

async function assertStillSharing (session, target, link) {
  assert.equal(await session.evaluate('location.href'), target.url)
  assert.equal(await session.evaluate('document.getElementById("link").value'), link)
  assert.match(await session.evaluate('document.getElementById("status").textContent'), /^Live — ready to share/)
}

// Every hostile step in turn on a page with a live share.
async function tryEveryWayOut (session, label, link) {
  const target = session.target
  const ids = await pageIds()
  // A link dropped on the view: the page takes the drop, so the engine opens nothing.
  await session.evaluate("window.__drops = []; window.addEventListener('drop', (e) => window.__drops.push(e), true), 'ok'")
  const answer = await program.hook({ op: 'drop_uri_list', label, uris: [`${foreign.origin}/${label}/dropped`] })
  assert.equal(answer.ok, true)
  const dropSeen = await waitUntil(async () => {
    if (await session.evaluate('window.__drops.length === 1')) return 'the page saw the drop'
    const now = (await program.pages()).find((t) => t.id === target.id)
    if (now?.url !== target.url) return `the page moved to ${now?.url}`
    if (foreign.requests.length > 0) return 'the foreign site was asked'
    return false
  }, { what: 'the dropped link to reach the page' })
  assert.equal(dropSeen, 'the page saw the drop')
  assert.equal(await session.evaluate('window.__drops[0].defaultPrevented'), true, 'the drop is cancelled')
  assert.deepEqual(await pageIds(), ids)
  await assertStillSharing(session, target, link)

  for (const [i, attempt] of ATTEMPTS.entries()) {
    const url = `${foreign.origin}/${label}/${i}`
    const expression = `${attempt.script(url)}, 'done'`
    if (attempt.gesture) {
      await session.send('Runtime.evaluate', { expression, userGesture: true, returnByValue: true })
    } else {
      await session.evaluate(expression)
    }
    assert.equal(await outcome(target, url, `pellvane.navigation: refused ${attempt.refused} ${url}`), 'refused', attempt.name)
    assert.deepEqual(await pageIds(), ids, `${attempt.name}: no page was added`)
    await assertStillSharing(session, target, link)
  }

  // Without a click, a script gets no window at all.
  assert.equal(await session.evaluate(`window.open(${q(`${foreign.origin}/${label}/popup`)})`), null)

  assert.equal(await session.evaluate('window.pellvane.invoke("window_title", {})'), 'Pellvane', 'the bridge still answers')
  assert.deepEqual(foreign.requests, [], 'nothing ever reached the foreign site')
}

describe('a navigation drops what the document before asked for', { skip: needsHooks }, () => {
  test('a reply and a parked large result never reach the reloaded document', async () => {
    let main = await program.attach(MAIN_PAGE)
    try {
      assert.deepEqual(await program.hook({ op: 'hold', operation: 'window_scale_factor' }), { ok: true })
      const held = async (n) => waitUntil(async () => (await program.hook({ op: 'held' })).held === n, { what: `${n} held calls` })

      // A large result for this document, parked; the page is kept from fetching it.
      await main.evaluate(`window.__parked = null
        XMLHttpRequest.prototype.open = function (method, url) { window.__parked = url; this.send = () => {} }
        window.pellvane.invoke('window_scale_factor', {}); 'sent'`)
      await held(1)
      await program.hook({ op: 'release', value: { data: 'x'.repeat(100 * 1024) } })
      const parked = await waitUntil(() => main.evaluate('window.__parked'), { what: 'the parked result' })
      assert.match(parked, /^\/\.pellvane-result\/[0-9a-f]{32}$/)

      // A call whose answer comes only after the reload.
      await main.evaluate('window.pellvane.invoke("window_scale_factor", {}); "sent"')
      await held(1)
      await main.send('Page.enable')
      const loaded = main.waitFor('Page.loadEventFired')
      await main.send('Page.reload')
      await loaded
      main.close()
      main = await program.attach(MAIN_PAGE)

      // Everything the new document's channel receives, as it arrives.
      await main.evaluate(`(() => {
        const transport = window.qt.webChannelTransport
        const deliver = transport.onmessage
        window.__incoming = []
        transport.onmessage = (message) => { window.__incoming.push(message.data); deliver.call(transport, message) }
        window.__mine = window.pellvane.invoke('window_scale_factor', {})
      })(), 'sent'`)
      await held(2)
      await program.hook({ op: 'release', value: 'for the document before' })
      await program.hook({ op: 'release', value: 'for this document' })
      // Replies arrive in order: once this one is here, the other would have been.
      assert.equal(await main.evaluate('window.__mine'), 'for this document')
      assert.deepEqual(await main.evaluate('window.__incoming.filter((m) => m.includes("for the document before"))'), [])

      const fetched = await main.evaluate(`new Promise((resolve) => {
        const request = new XMLHttpRequest()
        request.open('GET', ${q(parked)})
        request.onload = () => resolve({ loaded: request.responseText.length })
        request.onerror = () => resolve({ failed: true })
        request.send()
      })`)
      assert.deepEqual(fetched, { failed: true }, 'the parked result went with its document')
    } finally {
      main.close()
    }
  })
})

describe('windows never leave the shell\'s pages', { skip: needsHooks }, () => {
  test('the main window with a live share', async () => {
    const main = await program.attach(MAIN_PAGE, { ready: 'typeof document.getElementById("dropzone").onclick === "function"' })
    try {
      assert.equal((await program.hook({ op: 'drop', label: 'main', paths: [dropped] })).drop, true)
      await waitUntil(() => main.evaluate('!document.getElementById("optionsView").hidden'), { what: 'the options view' })
      const link = await startSharing(main)
      await tryEveryWayOut(main, 'main', link)
    } finally {
      main.close()
    }
  })

  test('a share window with a live share; about:blank brings its page back', async () => {
    const url = shareUrl(shared)
    const page = await attachShare(program, url)
    const { windows } = await program.hook({ op: 'windows' })
    const label = windows.find((l) => l.startsWith('share-'))
    try {
      const link = await startSharing(page)
      await tryEveryWayOut(page, label, link)

      // The engine does not ask before about:blank; the window shows its page again.
      const ids = await pageIds()
      await page.evaluate('location.href = "about:blank", "done"')
      await waitUntil(() => program.stderr.includes('pellvane.navigation: left for about:blank'), { what: 'the window to leave its page' })
      page.close()
      const back = await attachShare(program, url)
      back.close()
      assert.deepEqual(await pageIds(), ids)
    } finally {
      page.close()
    }
  })
})
