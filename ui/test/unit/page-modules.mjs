// The download page's modules as node tests load them, and the private files
// they work on, held in memory.
import { mkdtemp, rm } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import * as esbuild from 'esbuild'

const ui = new URL('../../', import.meta.url).pathname

// The page's modules import the library and the shared modules by the
// names its build resolves; esbuild resolves them the same way here.
export async function pageModule (file) {
  const dir = await mkdtemp(join(tmpdir(), 'pellvane-page-module-'))
  try {
    const outfile = join(dir, 'module.mjs')
    await esbuild.build({
      entryPoints: [join(ui, '../web/download/src', file)],
      bundle: true,
      format: 'esm',
      platform: 'neutral',
      nodePaths: [join(ui, 'node_modules')],
      alias: { '@pellvane/shared': join(ui, 'src/shared') },
      outfile,
      logLevel: 'error'
    })
    return await import(outfile)
  } finally {
    await rm(dir, { recursive: true, force: true })
  }
}

// A sync access handle over memory, as the worker's private files offer.
export function memoryHandle (bytes = new Uint8Array(0)) {
  let data = bytes
  return {
    getSize: () => data.length,
    read (into, { at }) {
      const n = Math.max(0, Math.min(into.length, data.length - at))
      into.set(data.subarray(at, at + n))
      return n
    },
    write (from, { at }) {
      if (at + from.length > data.length) {
        const grown = new Uint8Array(at + from.length)
        grown.set(data)
        data = grown
      }
      data.set(from, at)
      return from.length
    },
    truncate (n) { data = data.slice(0, n) },
    flush () {},
    bytes: () => data
  }
}
