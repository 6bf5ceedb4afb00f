// What the page's own code makes of a share, for the core's torrent tests to
// compare with: the torrent its engine's seed creates (create-torrent with the
// options share.js and WebTorrent's seed pass), the password package of the
// pages' reference writer (ui/test/support/password-package-builder.mjs) with
// a given salt and IV, the piece length rule and the clutter filter. Reads
// one JSON request on standard input, writes one JSON answer.
//
// Request: { ui: <the ui folder>, requests: [ ... ] }, each request one of
//   { kind: 'torrent', entries: [{ file, name }], creationDate }
//   { kind: 'package', entries: [{ file, name }], password, salt, iv (hex), out, creationDate }
//   { kind: 'pieceLength', sizes: [number] }
//   { kind: 'clutter', names: [string] }
// `entries` are what expand_paths lists: `file` is read from disk, `name` is
// the listed name. Answers come in request order.
import { readFileSync, writeFileSync } from 'node:fs'
import { pathToFileURL } from 'node:url'
import { File } from 'node:buffer'

const { ui, requests } = JSON.parse(readFileSync(0, 'utf8'))
const load = (path) => import(pathToFileURL(`${ui}/${path}`).href)
const { default: createTorrent, isJunkPath } = await load('node_modules/create-torrent/index.js')
const { default: parseTorrent } = await load('node_modules/parse-torrent/index.js')
const { default: calcPieceLength } = await load('node_modules/piece-length/index.js')
const { baseName, isSingleFolder } = await load('src/shared/path-label.js')
const { buildPasswordPackage } = await load('test/support/password-package-builder.mjs')
const { MEMORY_STORE_OPTS } = await load('src/shared/memory-store.js')

const hex = (bytes) => Buffer.from(bytes).toString('hex')

// share.js: a lone file is named by its last component; the rest keep theirs.
function pageFiles (entries) {
  return entries.map((entry) => {
    const name = entries.length === 1 ? baseName(entry.name) : entry.name
    return new File([readFileSync(entry.file)], name)
  })
}

// The options share.js seeds with, plus what WebTorrent 3.0.21's seed adds
// (a fixed creation date stands in for the clock).
function seedOptions (names, password, creationDate) {
  const opts = { ...MEMORY_STORE_OPTS, skipVerify: true, createdBy: 'WebTorrent/0300', creationDate: creationDate * 1000 }
  if (!password && names.length > 1 && !isSingleFolder(names)) opts.name = 'Shared files'
  return opts
}

async function torrentOf (input, opts) {
  const torrentFile = await new Promise((resolve, reject) => {
    createTorrent(input, opts, (err, buf) => (err ? reject(err) : resolve(buf)))
  })
  const parsed = await parseTorrent(torrentFile)
  return { infoHash: parsed.infoHash, info: hex(parsed.infoBuffer), torrentFile: hex(torrentFile), name: parsed.name, pieceLength: parsed.pieceLength }
}

// The writer draws the salt, then the IV, from crypto.getRandomValues.
async function packageOf (files, password, salt, iv) {
  const draws = [Buffer.from(salt, 'hex'), Buffer.from(iv, 'hex')]
  const original = crypto.getRandomValues
  crypto.getRandomValues = (array) => {
    const next = draws.shift()
    if (!next || next.length !== array.length) throw new Error('unexpected draw of random bytes')
    array.set(next)
    return array
  }
  try {
    return await buildPasswordPackage(files, password)
  } finally {
    crypto.getRandomValues = original
  }
}

const answers = []
for (const request of requests) {
  if (request.kind === 'torrent') {
    const files = pageFiles(request.entries)
    answers.push(await torrentOf(files, seedOptions(files.map((f) => f.name), null, request.creationDate)))
  } else if (request.kind === 'package') {
    const files = pageFiles(request.entries)
    const pkg = await packageOf(files, request.password, request.salt, request.iv)
    writeFileSync(request.out, new Uint8Array(await pkg.arrayBuffer()))
    answers.push(await torrentOf([pkg], seedOptions([pkg.name], request.password, request.creationDate)))
  } else if (request.kind === 'pieceLength') {
    answers.push(request.sizes.map((size) => Math.min(calcPieceLength(size), 4 * 1024 * 1024)))
  } else if (request.kind === 'clutter') {
    answers.push(request.names.map((name) => isJunkPath([name])))
  } else {
    throw new Error(`unknown request ${request.kind}`)
  }
}
process.stdout.write(JSON.stringify(answers))
