// Builds the public download page into dist/ (a static folder to host at the
// share links' base address). The page's packages are installed once, with
// the pages', in ui/node_modules; it reaches the pages' shared modules as
// "@pellvane/shared/…".
import { createRequire } from 'node:module'
import { mkdir, readFile, readdir, rm, writeFile } from 'node:fs/promises'
import { basename, dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'

const root = dirname(fileURLToPath(import.meta.url))
const uiModules = join(root, '../../ui/node_modules')
const esbuild = createRequire(join(root, '../../ui/package.json'))('esbuild')
const dist = join(root, 'dist')
export const SHARED_ALIAS = '@pellvane/shared'
const shared = join(root, '../../ui/src/shared')

const packageOf = (specifier) => specifier.split('/').slice(0, specifier.startsWith('@') ? 2 : 1).join('/')

// The packages the page's own code and the shared modules import, by name.
export function importedPackages (metafile) {
  const names = new Set()
  for (const [file, input] of Object.entries(metafile.inputs)) {
    if (file.split('/').includes('node_modules')) continue
    for (const { original } of input.imports) {
      if (!original || /^[./]/.test(original) || original === SHARED_ALIAS || original.startsWith(SHARED_ALIAS + '/')) continue
      names.add(packageOf(original))
    }
  }
  return [...names].sort()
}

// package.json lists exactly what the page imports, each at the version the
// one install provides; anything else is a mistake in one of the two.
export function dependencyProblems (imported, declared, installedVersion) {
  const problems = []
  for (const name of imported) {
    if (!(name in declared)) problems.push(`${name} is imported but not listed in web/download/package.json`)
    else if (installedVersion(name) !== declared[name]) problems.push(`${name} is listed at ${declared[name]} but ${installedVersion(name) ?? 'nothing'} is installed in ui/node_modules`)
  }
  for (const name of Object.keys(declared)) {
    if (!imported.includes(name)) problems.push(`${name} is listed in web/download/package.json but not imported`)
  }
  return problems
}

async function installedVersion (name) {
  try {
    return JSON.parse(await readFile(join(uiModules, name, 'package.json'), 'utf8')).version
  } catch {
    return null
  }
}

export async function build ({ quiet = false } = {}) {
  await rm(dist, { recursive: true, force: true })
  await mkdir(join(dist, 'assets'), { recursive: true })
  const common = {
    absWorkingDir: root,
    nodePaths: [uiModules],
    alias: { [SHARED_ALIAS]: shared },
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
  }
  // The worker first: the page is built knowing its file name.
  const worker = await esbuild.build({ ...common, entryPoints: { worker: 'src/worker.js' } })
  const workerFile = basename(Object.keys(worker.metafile.outputs).find((f) => f.endsWith('.js')))
  const result = await esbuild.build({
    ...common,
    entryPoints: { download: 'src/download.js', style: 'src/download.css' },
    define: { __WORKER_FILE__: JSON.stringify(workerFile) }
  })
  const inputs = { ...worker.metafile.inputs, ...result.metafile.inputs }
  const imported = importedPackages({ inputs })
  const { dependencies = {} } = JSON.parse(await readFile(join(root, 'package.json'), 'utf8'))
  const versions = Object.fromEntries(await Promise.all(imported.map(async (n) => [n, await installedVersion(n)])))
  const problems = dependencyProblems(imported, dependencies, (n) => versions[n])
  if (problems.length) throw new Error(problems.join('\n'))

  const files = Object.keys(result.metafile.outputs).map((f) => basename(f))
  const script = files.find((f) => f.startsWith('download-') && f.endsWith('.js'))
  const style = files.find((f) => f.startsWith('style-') && f.endsWith('.css'))
  const written = await readdir(join(dist, 'assets'))
  if (!script || !style || written.length !== 3 || !written.includes(workerFile)) throw new Error(`unexpected download page output: ${written.join(', ')}`)
  const html = (await readFile(join(root, 'src/index.html'), 'utf8'))
    .replace('@@SCRIPT@@', script).replace('@@STYLE@@', style)
  await writeFile(join(dist, 'index.html'), html)
  if (!quiet) console.log(`web/download/dist: index.html, assets/${script}, assets/${workerFile}, assets/${style}`)
  return { script, style, worker: workerFile }
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  build().catch((err) => {
    console.error(err.message || err)
    process.exit(1)
  })
}
