// Page hosting in the real program: which file answers which request path,
// the content policy completed per response (fresh nonces, the style element
// carrying its own response's nonce) and enforced by the engine. Before Qt 6.6
// the policy is the page's first <meta> element. From Qt 6.6 it is a response
// header too; Qt lowercases header values, so the header leaves out the hash
// sources and the exact policy stays in the <meta> element.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { Program } from './support/program.mjs'
import { startStaticServer, startWebSocketServer } from './support/servers.mjs'
import { startXvfb } from './support/xvfb.mjs'
import { policyAsHeader, qtVersion } from './support/qt.mjs'

let x
let program
let page

before(async () => {
  x = await startXvfb()
  program = await Program.start({ display: x.display })
  page = await program.attach('pellvane://app/')
})

after(async () => {
  page?.close()
  await program?.stop()
  await x?.stop()
})

// XMLHttpRequest from the page (fetch cannot load a custom scheme in this engine).
function load (path) {
  return page.evaluate(`new Promise((resolve) => {
    const r = new XMLHttpRequest()
    r.open('GET', ${JSON.stringify(path)})
    r.onload = () => resolve({ status: r.status, type: r.getResponseHeader('content-type'), text: r.responseText })
    r.onerror = () => resolve({ error: true })
    r.send()
  })`)
}

// Loads `url` in the page; returns the content policy header of the
// document's response (undefined without one).
async function navigate (url) {
  await page.send('Page.enable')
  await page.send('Network.enable')
  const responses = []
  const listener = (message) => {
    if (message.method === 'Network.responseReceived' && message.params.type === 'Document') responses.push(message.params.response)
  }
  page.listeners.add(listener)
  try {
    const loaded = page.waitFor('Page.loadEventFired')
    await page.send('Page.navigate', { url })
    await loaded
  } finally {
    page.listeners.delete(listener)
  }
  const document = responses.find((r) => r.url === url)
  if (policyAsHeader) assert.ok(document, `DevTools reported the response for ${url}`)
  const headers = Object.entries(document?.headers ?? {})
  return headers.find(([name]) => name.toLowerCase() === 'content-security-policy')?.[1]
}

// The policy in force for the page showing (its state from policyState),
// checking that it is where this Qt puts it and nowhere else.
function policyInForce (header, state) {
  assert.ok(state.metaIsFirst, 'the policy is the first element of <head>')
  assert.equal(state.metaPolicies, 1)
  if (policyAsHeader) {
    assert.equal(header, state.metaPolicy.replace(/ 'sha256-[^']*'/g, ''),
      `on Qt ${qtVersion} the header is the policy without its hash sources`)
  } else {
    assert.equal(header, undefined, `no policy header on Qt ${qtVersion}`)
  }
  return state.metaPolicy
}

const titleOf = (html) => html.match(/<title>([^<]*)<\/title>/)?.[1]

test('request paths resolve to the embedded files', async () => {
  const cases = [
    ['/', 'Pellvane'],
    ['/index.html', 'Pellvane'],
    ['/share.html', 'Pellvane Share'],
    ['/share', 'Pellvane Share'], // the ".html" fallback
    ['/share/', 'Pellvane Share'],
    ['/share.html?path=C%3A%5CData', 'Pellvane Share'], // the query is the page's
    ['/nothing/here', 'Pellvane'], // unknown: the main page
    ['/assets/', 'Pellvane'],
    ['/%73hare', 'Pellvane Share'] // percent escapes decoded
  ]
  for (const [path, title] of cases) {
    const answer = await load(path)
    assert.equal(answer.status, 200, path)
    assert.equal(titleOf(answer.text), title, path)
  }
})

test('the policy names the served scripts by hash: shared module, main entry, share entry', async () => {
  const scripts = await page.evaluate(`(async () => {
    const text = (path) => new Promise((resolve, reject) => {
      const r = new XMLHttpRequest()
      r.open('GET', path)
      r.responseType = 'arraybuffer'
      r.onload = () => resolve(r.response)
      r.onerror = reject
      r.send()
    })
    const hash = async (path) => "'sha256-" + btoa(String.fromCharCode(...new Uint8Array(
      await crypto.subtle.digest('SHA-256', await text(path))))) + "'"
    const srcs = (html) => [...html.matchAll(/<script[^>]*src="([^"]+)"/g)].map((m) => m[1])
    const decode = (buffer) => new TextDecoder().decode(buffer)
    // Each page names its entry; both entries import the shared module.
    const main = new URL(srcs(decode(await text('/index.html')))[0], location.href).pathname
    const share = new URL(srcs(decode(await text('/share.html')))[0], location.href).pathname
    const imported = decode(await text(main)).match(/from\\s*["']([^"']+\\.js)["']/)[1]
    const shared = new URL(imported, new URL(main, location.href)).pathname
    return { hashes: [await hash(shared), await hash(main), await hash(share)] }
  })()`)
  const header = await navigate('pellvane://app/index.html')
  const policy = policyInForce(header, await page.evaluate(policyState))
  const listed = policy.match(/script-src 'self' ([^;]*)/)[1].split(' ')
  assert.deepEqual(listed, scripts.hashes)
})

test('the share page gets its path from the query, unchanged', async () => {
  await navigate('pellvane://app/share.html?path=C%3A%5CData')
  try {
    const state = await page.evaluate(`({
      title: document.title,
      path: new URLSearchParams(location.search).get('path'),
      heading: document.getElementById('optFileName')?.textContent
    })`)
    assert.deepEqual(state, { title: 'Pellvane Share', path: 'C:\\Data', heading: 'Data' })
  } finally {
    await navigate('pellvane://app/index.html')
  }
})

const policyState = `(() => {
  const meta = document.head.firstElementChild
  const style = document.querySelector('style')
  const isPolicy = (element) => element.httpEquiv.toLowerCase() === 'content-security-policy'
  return {
    metaIsFirst: meta.tagName === 'META' && isPolicy(meta),
    metaPolicy: meta.tagName === 'META' && isPolicy(meta) ? meta.content : undefined,
    metaPolicies: [...document.querySelectorAll('meta')].filter(isPolicy).length,
    styleNonce: style.nonce,
    styleApplied: getComputedStyle(document.body).backgroundColor === 'rgb(15, 17, 21)'
  }
})()`

test('every load carries a fresh nonce, and the style element carries its own', async () => {
  const seen = []
  for (const url of ['pellvane://app/', 'pellvane://app/', 'pellvane://app/share.html']) {
    const header = await navigate(url)
    const state = await page.evaluate(policyState)
    const policy = policyInForce(header, state)
    assert.match(state.styleNonce, /^\d+$/)
    const nonces = [...policy.matchAll(/'nonce-(\d+)'/g)].map((m) => m[1])
    assert.deepEqual(nonces, [state.styleNonce], 'the policy names exactly the style element\'s nonce')
    assert.match(policy, /^default-src 'self'; script-src 'self'( 'sha256-[A-Za-z0-9+/]{43}='){3}; style-src 'self' 'unsafe-inline' 'nonce-\d+'; img-src 'self' data:; connect-src 'self' https: wss: ws:; object-src 'none'; base-uri 'self'$/)
    assert.ok(state.styleApplied)
    seen.push(state.styleNonce)
  }
  assert.equal(new Set(seen).size, seen.length, 'no nonce repeats')
  await navigate('pellvane://app/index.html')
})

test('the policy is enforced: no inline script or plain HTTP; WS, WSS, HTTPS and data images are allowed', async () => {
  const http = await startStaticServer(null, { pages: { '/probe': { body: 'hello' } } })
  const ws = await startWebSocketServer()
  try {
    policyInForce(await navigate('pellvane://app/index.html'), await page.evaluate(policyState))
    const policies = policyAsHeader ? 2 : 1
    const result = await page.evaluate(`(async () => {
      const violations = []
      document.addEventListener('securitypolicyviolation', (e) => violations.push({ directive: e.effectiveDirective, blocked: e.blockedURI }))

      window.__inlineRan = false
      const inline = document.createElement('script')
      inline.textContent = 'window.__inlineRan = true'
      document.head.appendChild(inline)

      const http = await new Promise((resolve) => {
        const r = new XMLHttpRequest()
        try {
          r.open('GET', ${JSON.stringify(http.origin + '/probe')})
          r.onload = () => resolve('loaded')
          r.onerror = () => resolve('blocked')
          r.send()
        } catch (e) { resolve('blocked') }
      })

      const wsAnswer = await new Promise((resolve) => {
        const socket = new WebSocket(${JSON.stringify(ws.url)})
        socket.onopen = () => socket.send('ping')
        socket.onmessage = (e) => { resolve(e.data); socket.close() }
        socket.onerror = () => resolve('error')
      })

      // Nothing listens with TLS here: these fail to connect, but not by policy.
      await new Promise((resolve) => {
        const socket = new WebSocket(${JSON.stringify(ws.url.replace('ws:', 'wss:'))})
        socket.onerror = socket.onclose = () => resolve()
      })
      await new Promise((resolve) => {
        const r = new XMLHttpRequest()
        r.open('GET', ${JSON.stringify(http.origin.replace('http:', 'https:') + '/probe')})
        r.onloadend = () => resolve()
        r.send()
      })

      const image = await new Promise((resolve) => {
        const img = new Image()
        img.onload = () => resolve(img.naturalWidth + 'x' + img.naturalHeight)
        img.onerror = () => resolve('blocked')
        img.src = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII='
      })

      // Violation reports are queued: wait for the expected ones, one per
      // policy in force (a missing one shows in the checks below, after a bound).
      const bound = Date.now() + 10000
      const expected = () => ['connect-src', 'script-src-elem'].every((d) => violations.filter((v) => v.directive === d).length >= ${policies})
      while (!expected() && Date.now() < bound) await new Promise((resolve) => setTimeout(resolve, 20))
      return { inlineRan: window.__inlineRan, http, wsAnswer, image, violations }
    })()`)
    assert.equal(result.inlineRan, false, 'the inline script did not run')
    assert.equal(result.http, 'blocked')
    assert.equal(http.requests.length, 0, 'the plain HTTP server saw no request')
    assert.equal(result.wsAnswer, 'pong')
    assert.equal(ws.connections, 1)
    assert.equal(result.image, '1x1')
    // Each policy in force reports each violation: the header's and the
    // <meta> element's from Qt 6.6, the <meta> element's alone before.
    const directives = result.violations.map((v) => v.directive).sort()
    assert.deepEqual(directives, ['connect-src', 'script-src-elem'].flatMap((d) => Array(policies).fill(d)), JSON.stringify(result.violations))
    assert.equal(result.violations.find((v) => v.directive === 'connect-src').blocked, http.origin + '/probe')
  } finally {
    await http.stop()
    await ws.stop()
  }
})
