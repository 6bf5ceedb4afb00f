// A plain WebTorrent seeder for the download page's tests of resuming and
// choosing files: a share of several files made and hashed in node, seeded
// by a page of its own whose store reads each block from the test's server.
// The server logs every block the seeder sends to a peer and can hold back
// the seeder's reads, so a test knows exactly what went over the wire and
// can stop a download at a point of its choosing.
import { createHash } from 'node:crypto'
import { readFile } from 'node:fs/promises'
import { createServer } from 'node:http'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { FETCH_STORE, bencode } from './large-seeder.mjs'
import { DOWNLOAD_PAGE_BASE } from '../../src/shared/config.js'

const here = dirname(fileURLToPath(import.meta.url))

// The torrent of `files` ([{ path: 'a/b.bin', bytes }]) under the folder
// `name`; without a name, of the one file alone.
export function shareTorrent ({ name, files, pieceLength, tracker }) {
  const data = Buffer.concat(files.map((f) => f.bytes))
  const pieces = []
  for (let at = 0; at < data.length; at += pieceLength) pieces.push(createHash('sha1').update(data.subarray(at, at + pieceLength)).digest())
  const layout = name
    ? { files: files.map((f) => ({ length: f.bytes.length, path: f.path.split('/') })), name }
    : { length: data.length, name: files[0].path }
  const info = { ...layout, 'piece length': pieceLength, pieces: Buffer.concat(pieces) }
  const infoHash = createHash('sha1').update(bencode(info)).digest('hex')
  return { data, torrentFile: bencode({ announce: tracker, info }), infoHash }
}

const SEEDER_PAGE = `<!doctype html><script type="module">
import WebTorrent from './engine.js'
${FETCH_STORE}
window.seed = async () => {
  const client = new WebTorrent()
  const torrentFile = new Uint8Array(await (await fetch('./share.torrent')).arrayBuffer())
  return new Promise((resolve, reject) => {
    client.on('error', reject)
    // No cache: every block a peer asks for is read, and so logged, anew.
    const torrent = client.add(torrentFile, { store: FetchStore, storeCacheSlots: 0, skipVerify: true })
    // Each block as it goes to a live peer (a read for a peer gone by then
    // is never sent). Kept here: held reads may fill the browser's
    // connections to the server.
    window.sent = []
    window.peers = () => torrent.wires.length
    torrent.on('wire', (wire) => {
      const send = wire.piece.bind(wire)
      wire.piece = (index, offset, buffer) => {
        // Once stopping, nothing more goes out, so the log read then is whole.
        if (window.stopping) return
        if (!wire.destroyed) window.sent.push([index * torrent.pieceLength + offset, buffer.length, Date.now()])
        send(index, offset, buffer)
      }
    })
    torrent.on('ready', () => resolve(torrent.magnetURI))
  })
}
</script>`

// Seeds the share from a context of `browser`. sent(): the blocks sent so
// far ([at, length, when]) and their bytes; hold(limit) lets the seeder read only
// while the bytes read stay within `limit` (release() lets all go); stop()
// ends the seeder, start() begins it anew with the same share.
export async function startShareSeeder (browser, share) {
  const { data, torrentFile, infoHash } = shareTorrent(share)
  const engine = await readFile(join(here, '../../node_modules/webtorrent/dist/webtorrent.min.js'))
  const served = { read: 0 }
  const earlier = [] // blocks sent by seeders stopped since
  let limit = Infinity
  const waiting = []
  const send = (res, at, length) => {
    served.read += length
    res.writeHead(200).end(data.subarray(at, at + length))
  }
  const flush = () => {
    while (waiting.length && served.read + waiting[0][2] <= limit) send(...waiting.shift())
  }
  const server = createServer((req, res) => {
    const url = new URL(req.url, 'http://x')
    if (url.pathname === '/engine.js') return res.writeHead(200, { 'Content-Type': 'text/javascript' }).end(engine)
    if (url.pathname === '/share.torrent') return res.writeHead(200).end(torrentFile)
    if (url.pathname === '/data') {
      waiting.push([res, Number(url.searchParams.get('at')), Number(url.searchParams.get('length'))])
      return flush()
    }
    res.writeHead(200, { 'Content-Type': 'text/html' }).end(SEEDER_PAGE)
  })
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
  let context = null
  let page = null
  const seeder = {
    infoHash,
    data,
    served,
    link: null,
    async sent () {
      const blocks = earlier.concat(page ? await page.evaluate(() => window.sent) : [])
      return { blocks, bytes: blocks.reduce((sum, [, length]) => sum + length, 0) }
    },
    // The peers the seeder is connected to (one whose page has gone counts
    // until its connection is seen to close).
    peers: () => page.evaluate(() => window.peers()),
    hold (bytes) { limit = bytes; flush() },
    release () { limit = Infinity; flush() },
    async start () {
      context = await browser.newContext({ permissions: ['microphone'] })
      page = await context.newPage()
      await page.goto(`http://127.0.0.1:${server.address().port}/`)
      await page.waitForFunction(() => typeof window.seed === 'function')
      const magnet = await page.evaluate(() => window.seed())
      seeder.link = `${DOWNLOAD_PAGE_BASE}/#${encodeURIComponent(magnet)}`
    },
    async stop () {
      if (page) earlier.push(...await page.evaluate(() => { window.stopping = true; return window.sent }))
      await context?.close().catch(() => {})
      context = page = null
      // Blocks held for a peer that is gone go nowhere.
      for (const [res] of waiting.splice(0)) res.destroy()
    },
    async close () {
      await seeder.stop()
      server.closeAllConnections?.()
      server.close()
    }
  }
  await seeder.start()
  return seeder
}
