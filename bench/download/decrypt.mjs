// Decryption speed of password packages in the receiving browser (not a
// test): the download page's streamed AES-GCM (WebCrypto's AES-CTR for the
// keystream, WebCrypto's AES-GCM and noble's GHASH for the tag), 4 MiB at a
// time as the page's worker feeds it, beside WebCrypto's one-shot AES-GCM
// decryption of the same ciphertext, in the same page and run. No files:
// this is the cipher alone; bench.mjs measures the whole opening.
//
//   ../scripts/in-netns.sh node ../bench/download/decrypt.mjs     (from ui/)
//   BENCH_DECRYPT_MIB=256 BENCH_DECRYPT_RUNS=5
import { createServer } from 'node:http'
import { createRequire } from 'node:module'
import { loadavg } from 'node:os'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { bundlePageScript } from '../support/page_bundle.mjs'
import { CHROMIUM_ARGS } from '../../ui/test/browser/harness.mjs'
import { SHARED_ALIAS } from '../../web/download/build.mjs'

const here = dirname(fileURLToPath(import.meta.url))
const { chromium } = createRequire(join(here, '../../ui/package.json'))('playwright-core')
const MIB = Number(process.env.BENCH_DECRYPT_MIB || 256)
const RUNS = Number(process.env.BENCH_DECRYPT_RUNS || 5)

// Runs in the page: fills a buffer, seals it once, then times each way of
// opening it. Returns seconds per run for each way.
const PAGE_SCRIPT = `
import { openGcmStream, sameTag } from ${JSON.stringify(join(here, '../../web/download/src/gcm-stream.js'))}
import { CHUNK } from ${JSON.stringify(join(here, '../../web/download/src/package-stream.js'))}

window.measure = async (mib, runs) => {
  const size = mib * 1024 * 1024
  const data = new Uint8Array(size)
  for (let at = 0; at < size; at += 65536) crypto.getRandomValues(data.subarray(at, at + 65536))
  const raw = crypto.getRandomValues(new Uint8Array(32))
  const iv = crypto.getRandomValues(new Uint8Array(12))
  const importAs = (name) => crypto.subtle.importKey('raw', raw, { name }, false, ['encrypt', 'decrypt'])
  const keys = { gcm: await importAs('AES-GCM'), ctr: await importAs('AES-CTR') }
  const sealed = new Uint8Array(await crypto.subtle.encrypt({ name: 'AES-GCM', iv }, keys.gcm, data))
  const cipher = sealed.subarray(0, size)
  const tag = sealed.subarray(size)
  const times = { streamed: [], oneShot: [] }
  for (let run = 0; run < runs; run++) {
    let started = performance.now()
    const stream = await openGcmStream(keys, iv)
    for (let at = 0; at < size; at += CHUNK) {
      const plain = await stream.decrypt(cipher.slice(at, Math.min(size, at + CHUNK)))
      if (plain[0] !== data[at]) throw new Error('streamed decryption gave other bytes')
    }
    if (!sameTag(stream.tag(), tag)) throw new Error('streamed tag differs')
    times.streamed.push((performance.now() - started) / 1000)

    started = performance.now()
    const plain = new Uint8Array(await crypto.subtle.decrypt({ name: 'AES-GCM', iv }, keys.gcm, sealed))
    if (plain[size - 1] !== data[size - 1]) throw new Error('one-shot decryption gave other bytes')
    times.oneShot.push((performance.now() - started) / 1000)
  }
  return times
}
window.ready = true
`

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]

const script = await bundlePageScript({ stdin: PAGE_SCRIPT, resolveDir: here }, { alias: { [SHARED_ALIAS]: join(here, '../../ui/src/shared') } })
const server = createServer((req, res) => {
  if (req.url === '/page.js') return res.writeHead(200, { 'Content-Type': 'text/javascript' }).end(script)
  res.writeHead(200, { 'Content-Type': 'text/html' }).end('<!doctype html><script type="module" src="/page.js"></script>')
})
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: CHROMIUM_ARGS, headless: true })
try {
  const page = await browser.newPage()
  await page.goto(`http://127.0.0.1:${server.address().port}/`)
  await page.waitForFunction(() => window.ready === true)
  const times = await page.evaluate(({ mib, runs }) => window.measure(mib, runs), { mib: MIB, runs: RUNS })
  const rate = (seconds) => Math.round(MIB * 1024 * 1024 / 1e6 / seconds)
  const result = {
    mib: MIB,
    runs: RUNS,
    browser: browser.version(),
    load: loadavg()[0].toFixed(1),
    streamedMBps: rate(median(times.streamed)),
    oneShotMBps: rate(median(times.oneShot)),
    times
  }
  console.log(JSON.stringify(result))
  console.log(`\n${MIB} MiB, median of ${RUNS}: streamed ${result.streamedMBps} MB/s, one-shot WebCrypto AES-GCM ${result.oneShotMBps} MB/s (load ${result.load})`)
} finally {
  await browser.close()
  server.close()
}
