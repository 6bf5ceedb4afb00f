// Builds the pages into dist/: index.html, share.html and, under assets/,
// exactly three modules (main entry, share entry, the shared module), each
// named with a content hash.
import * as esbuild from 'esbuild'
import { mkdir, readFile, readdir, rm, writeFile } from 'node:fs/promises'
import { basename, dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'

const root = dirname(fileURLToPath(import.meta.url))
const src = join(root, 'src')
const dist = join(root, 'dist')
const assets = join(dist, 'assets')

// The desktop shell's engine (Qt 6.4 WebEngine) is Chromium 102.
export const TARGET = 'chrome102'

export async function build ({ quiet = false } = {}) {
  await rm(dist, { recursive: true, force: true })
  await mkdir(assets, { recursive: true })

  const result = await esbuild.build({
    absWorkingDir: root,
    entryPoints: { main: 'src/main/main.js', share: 'src/share/share-page.js' },
    bundle: true,
    splitting: true,
    format: 'esm',
    platform: 'browser',
    target: TARGET,
    minify: true,
    sourcemap: false,
    legalComments: 'eof',
    outdir: assets,
    entryNames: '[name]-[hash]',
    chunkNames: 'shared-[hash]',
    metafile: true,
    logLevel: quiet ? 'error' : 'warning'
  })

  const outputs = Object.entries(result.metafile.outputs)
  const names = { main: null, share: null, shared: null }
  for (const [file, info] of outputs) {
    const name = basename(file)
    if (info.entryPoint === 'src/main/main.js') names.main = name
    else if (info.entryPoint === 'src/share/share-page.js') names.share = name
    else if (name.startsWith('shared-')) names.shared = name
  }
  const written = (await readdir(assets)).sort()
  if (written.length !== 3 || !names.main || !names.share || !names.shared) {
    throw new Error(`expected exactly three modules (main, share, shared), got: ${written.join(', ')}`)
  }

  const part = (p) => readFile(join(src, 'partials', p), 'utf8')
  const parts = {
    '/*@common-style*/': (await part('common.css')).trim(),
    '/*@dropzone-style*/': (await part('dropzone.css')).trim(),
    '/*@gate-style*/': (await part('gate.css')).trim(),
    '<!--@options-view-->': (await part('options-view.html')).trim(),
    '<!--@share-view-->': (await part('share-view.html')).trim(),
    '<!--@receivers-view-->': (await part('receivers-view.html')).trim(),
    '@@MAIN@@': names.main,
    '@@SHARE@@': names.share,
    '@@SHARED@@': names.shared
  }
  for (const page of ['index.html', 'share.html']) {
    let html = await readFile(join(src, page), 'utf8')
    for (const [token, value] of Object.entries(parts)) html = html.split(token).join(value)
    if (/@@|\/\*@|<!--@/.test(html)) throw new Error(`${page}: unreplaced placeholder`)
    await writeFile(join(dist, page), html)
  }
  if (!quiet) console.log(`ui/dist: index.html, share.html, assets/${names.main}, assets/${names.share}, assets/${names.shared}`)
  return names
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  build().catch((err) => {
    console.error(err.message || err)
    process.exit(1)
  })
}
