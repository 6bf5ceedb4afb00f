// Parts the download page's resume and folder benchmarks share: a plain
// WebTorrent page (the engine's defaults, its own store) as the baseline,
// receiving browsers with a profile on disk whose memory is sampled, random
// shares with the program's piece length, and a digest of every file a
// folder save wrote.
import { createHash, randomBytes } from 'node:crypto'
import { createServer } from 'node:http'
import { readFile } from 'node:fs/promises'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { launchReceiver } from '../../ui/test/browser/large-seeder.mjs'
export { fakeFolderDialog } from '../../ui/test/browser/download-support.mjs'

const here = dirname(fileURLToPath(import.meta.url))
export const MiB = 1024 * 1024
export const LONG = 3600000
// Chunks a saved file is digested in, in the page and here alike.
const DIGEST_CHUNK = 16 * MiB

// The piece length the program (and the engine) gives a share of `bytes`.
export function pieceLengthFor (bytes) {
  const kib = bytes < 1024 ? 1 : bytes / 1024
  return Math.min(4 * MiB, Math.max(16384, 1 << (Math.log2(kib) + 0.5 | 0)))
}

// `sizes` random files spread over `folders` subfolders.
export function randomShare (sizes, folders = 1) {
  return sizes.map((size, i) => ({
    path: folders > 1 ? `folder${i % folders}/file${i}.bin` : `file${i}.bin`,
    bytes: randomBytes(size)
  }))
}

// The plain page: download(magnet, tracker, file) resolves once the share
// (or only its file number `file`, when given) is complete.
const PLAIN_PAGE = `<!doctype html><script type="module">
import WebTorrent from './engine.js'
window.download = (magnet, tracker, pick) => new Promise((resolve, reject) => {
  const client = new WebTorrent()
  client.on('error', reject)
  client.add(magnet, { announce: [tracker], deselect: pick !== null }, (torrent) => {
    if (pick === null) return torrent.on('done', () => resolve(torrent.length))
    const file = torrent.files[pick]
    file.on('done', () => resolve(file.length))
    file.select()
  })
})
</script>`

export async function plainPageServer () {
  const engine = await readFile(join(here, '../../ui/node_modules/webtorrent/dist/webtorrent.min.js'))
  const server = createServer((req, res) => {
    if (req.url === '/engine.js') return res.writeHead(200, { 'Content-Type': 'text/javascript' }).end(engine)
    res.writeHead(200, { 'Content-Type': 'text/html' }).end(PLAIN_PAGE)
  })
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
  return { origin: `http://127.0.0.1:${server.address().port}`, close: () => server.close() }
}

// A receiving browser whose memory (PSS of all its processes, MiB) is
// sampled from startSampling() on: peak() is the highest since then, idle
// the figure at the start.
export async function sampledReceiver (options) {
  const r = await launchReceiver(options)
  r.page.on('dialog', (dialog) => dialog.accept())
  let sampling = null
  r.idle = 0
  let peak = 0
  r.startSampling = async () => {
    r.idle = peak = await r.memory()
    const on = { on: true }
    const loop = (async () => {
      while (on.on) {
        peak = Math.max(peak, await r.memory())
        await new Promise((resolve) => setTimeout(resolve, 500))
      }
    })()
    sampling = { on, loop }
  }
  // The peak since the last call (or the start), over idle.
  r.growth = async () => {
    peak = Math.max(peak, await r.memory())
    const grown = Math.round(peak - r.idle)
    peak = await r.memory()
    return grown
  }
  const close = r.close
  r.close = async () => {
    if (sampling) {
      sampling.on.on = false
      await sampling.loop
    }
    await close()
  }
  return r
}

// The plain page downloads the share (or one file of it): seconds, memory
// over idle.
export async function plainDownload (plain, magnet, tracker, pick = null) {
  const r = await sampledReceiver()
  try {
    await r.page.goto(`${plain.origin}/`)
    await r.page.waitForFunction(() => typeof window.download === 'function')
    await r.startSampling()
    const started = performance.now()
    await r.page.evaluate(({ m, t, p }) => window.download(m, t, p), { m: magnet, t: tracker, p: pick })
    return { seconds: (performance.now() - started) / 1000, growth: await r.growth(), idle: Math.round(r.idle) }
  } finally {
    await r.close()
  }
}

function digestsOf (bytes) {
  const out = []
  for (let at = 0; at < bytes.length || at === 0; at += DIGEST_CHUNK) {
    out.push(createHash('sha256').update(bytes.subarray(at, at + DIGEST_CHUNK)).digest('hex'))
  }
  return out
}

// Every file under the picked folder, { path: [size, digest per chunk] },
// read back in the page.
export function writtenFiles (page) {
  return page.evaluate(async (chunk) => {
    const hex = (buf) => Array.from(new Uint8Array(buf), (b) => b.toString(16).padStart(2, '0')).join('')
    const out = {}
    const walk = async (folder, prefix) => {
      for await (const [name, handle] of folder.entries()) {
        if (handle.kind === 'directory') {
          await walk(handle, `${prefix}${name}/`)
          continue
        }
        const file = await handle.getFile()
        const digests = []
        for (let at = 0; at < file.size || at === 0; at += chunk) {
          digests.push(hex(await crypto.subtle.digest('SHA-256', await file.slice(at, at + chunk).arrayBuffer())))
        }
        out[prefix + name] = [file.size, digests]
      }
    }
    await walk(await (await navigator.storage.getDirectory()).getDirectoryHandle('picked'), '')
    return out
  }, DIGEST_CHUNK)
}

// How the written files differ from the share's: paths missing, extra or
// with other bytes ([] when every file is byte-identical at its path).
export function compareWritten (written, name, files) {
  const wrong = []
  const expected = new Set()
  for (const f of files) {
    const path = `${name}/${f.path}`
    expected.add(path)
    const got = written[path]
    if (!got) wrong.push(`missing ${path}`)
    else if (got[0] !== f.bytes.length || got[1].join() !== digestsOf(f.bytes).join()) wrong.push(`differs ${path}`)
  }
  for (const path of Object.keys(written)) if (!expected.has(path)) wrong.push(`extra ${path}`)
  return wrong
}

export const seconds = (ms) => Number((ms / 1000).toFixed(1))
