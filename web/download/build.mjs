// Builds the public download page into dist/ (a static folder to host at the
// share links' base address). Uses the page project's esbuild and WebTorrent.
import { createRequire } from 'node:module'
import { mkdir, readFile, readdir, rm, writeFile } from 'node:fs/promises'
import { basename, dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'

const root = dirname(fileURLToPath(import.meta.url))
const uiModules = join(root, '../../ui/node_modules')
const esbuild = createRequire(join(root, '../../ui/package.json'))('esbuild')
const dist = join(root, 'dist')

export async function build ({ quiet = false } = {}) {
  await rm(dist, { recursive: true, force: true })
  await mkdir(join(dist, 'assets'), { recursive: true })
  const result = await esbuild.build({
    absWorkingDir: root,
    entryPoints: { download: 'src/download.js', style: 'src/download.css' },
    nodePaths: [uiModules],
    bundle: true,
    format: 'esm',
    platform: 'browser',
    target: ['chrome102', 'firefox115', 'safari16'],
    minify: true,
    sourcemap: false,
    legalComments: 'eof',
    outdir: join(dist, 'assets'),
    entryNames: '[name]-[hash]',
    metafile: true,
    logLevel: quiet ? 'error' : 'warning'
  })
  const files = Object.keys(result.metafile.outputs).map((f) => basename(f))
  const script = files.find((f) => f.startsWith('download-') && f.endsWith('.js'))
  const style = files.find((f) => f.startsWith('style-') && f.endsWith('.css'))
  const written = await readdir(join(dist, 'assets'))
  if (!script || !style || written.length !== 2) throw new Error(`unexpected download page output: ${written.join(', ')}`)
  const html = (await readFile(join(root, 'src/index.html'), 'utf8'))
    .replace('@@SCRIPT@@', script).replace('@@STYLE@@', style)
  await writeFile(join(dist, 'index.html'), html)
  if (!quiet) console.log(`web/download/dist: index.html, assets/${script}, assets/${style}`)
  return { script, style }
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  build().catch((err) => {
    console.error(err.message || err)
    process.exit(1)
  })
}
