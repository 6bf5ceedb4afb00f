// How far a worker's garbage runs ahead of the collector while it streams
// through WebCrypto (not a test): a dedicated worker asks AES-CTR for 4 MiB at
// a time, as the page's package opening does, and the receiving browser's
// memory (proportional set size of all its processes) is sampled all along.
// Each result buffer is the browser's own and only a full collection frees
// it. Four ways of running the same loop, in one run:
//   none      nothing between chunks
//   turn      the event loop gets a turn (a zero timeout) after each chunk
//   newBuffer each chunk is read into a new buffer made by the script
//   both      a new buffer and a turn: what the page's opening does
//
//   cd ui && ../scripts/in-netns.sh node ../bench/download/worker-garbage.mjs   # BENCH_GARBAGE_MIB=1200 BENCH_GARBAGE_RUNS=2
import { createServer } from 'node:http'
import { loadavg } from 'node:os'
import { launchReceiver } from '../../ui/test/browser/large-seeder.mjs'

const MIB = Number(process.env.BENCH_GARBAGE_MIB || 1200)
const RUNS = Number(process.env.BENCH_GARBAGE_RUNS || 2)
const CHUNK_MIB = 4
const WAYS = ['none', 'turn', 'newBuffer', 'both']

const workerScript = (way, chunks) => `
onmessage = async () => {
  const key = await crypto.subtle.generateKey({ name: 'AES-CTR', length: 256 }, false, ['encrypt'])
  const counter = new Uint8Array(16)
  let input = new Uint8Array(${CHUNK_MIB} << 20)
  for (let i = 0; i < ${chunks}; i++) {
    if (${way === 'newBuffer' || way === 'both'}) input = new Uint8Array(${CHUNK_MIB} << 20)
    const out = new Uint8Array(await crypto.subtle.encrypt({ name: 'AES-CTR', counter, length: 32 }, key, input))
    if (out.length !== input.length) throw new Error('short output')
    if (${way === 'turn' || way === 'both'}) await new Promise((resolve) => setTimeout(resolve, 0))
  }
  postMessage('done')
}`

async function measure (way) {
  const server = createServer((req, res) => {
    if (req.url === '/worker.js') return res.writeHead(200, { 'Content-Type': 'text/javascript' }).end(workerScript(way, MIB / CHUNK_MIB))
    res.writeHead(200, { 'Content-Type': 'text/html' }).end('<!doctype html><p>bench')
  })
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
  const receiver = await launchReceiver()
  try {
    await receiver.page.goto(`http://127.0.0.1:${server.address().port}/`)
    const idle = await receiver.memory()
    let peak = idle
    const state = { done: false }
    const started = Date.now()
    const run = receiver.page.evaluate(() => new Promise((resolve, reject) => {
      const worker = new window.Worker('/worker.js')
      worker.onmessage = resolve
      worker.onerror = (e) => reject(new Error(e.message))
      worker.postMessage('go')
    })).finally(() => { state.done = true })
    while (!state.done) {
      peak = Math.max(peak, await receiver.memory())
      await new Promise((resolve) => setTimeout(resolve, 200))
    }
    await run
    return { seconds: (Date.now() - started) / 1000, growth: Math.round(peak - idle) }
  } finally {
    await receiver.close()
    server.close()
  }
}

const results = []
for (let run = 0; run < RUNS; run++) {
  for (const way of WAYS) {
    const r = { way, run, ...(await measure(way)), load: loadavg()[0].toFixed(1) }
    results.push(r)
    console.log(`${way}: ${MIB} MiB in ${r.seconds.toFixed(1)} s, browser memory +${r.growth} MiB at most (load ${r.load})`)
  }
}
console.log(JSON.stringify({ mib: MIB, chunkMib: CHUNK_MIB, results }))
