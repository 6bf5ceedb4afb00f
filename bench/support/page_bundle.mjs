// A benchmark's plain page script, bundled with the pages' own WebTorrent for
// the oldest engine it runs in (the program's Chromium 102).
import { createRequire } from 'node:module'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'

const uiDir = join(dirname(fileURLToPath(import.meta.url)), '../../ui')
const esbuild = createRequire(join(uiDir, 'package.json'))('esbuild')

// entry: a file's path, or { stdin, resolveDir } for a script held in memory.
// alias: import prefixes to folders, as esbuild's option.
export async function bundlePageScript (entry, { alias } = {}) {
  const source = typeof entry === 'string'
    ? { entryPoints: [entry] }
    : { stdin: { contents: entry.stdin, resolveDir: entry.resolveDir, loader: 'js' } }
  const built = await esbuild.build({
    ...source,
    ...(alias ? { alias } : {}),
    bundle: true,
    format: 'esm',
    write: false,
    nodePaths: [join(uiDir, 'node_modules')],
    target: 'chrome102',
    minify: true
  })
  return built.outputFiles[0].text
}
