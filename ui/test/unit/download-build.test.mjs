// The download page declares its own packages; its build checks that list
// against what the page really bundles and what ui/node_modules holds.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import * as esbuild from 'esbuild'
import { SHARED_ALIAS, build, dependencyProblems, importedPackages } from '../../../web/download/build.mjs'

const ui = new URL('../../', import.meta.url).pathname

test('the packages a bundle imports are its direct bare imports, not what those pull in', async () => {
  const dir = await mkdtemp(join(tmpdir(), 'pellvane-imports-'))
  try {
    await writeFile(join(dir, 'local.js'), "export { default as QRCode } from 'qrcode'\n")
    await writeFile(join(dir, 'entry.js'), [
      "import WebTorrent from 'webtorrent/dist/webtorrent.min.js'",
      `import { DOWNLOAD_PAGE_BASE } from '${SHARED_ALIAS}/config.js'`,
      "import { QRCode } from './local.js'",
      'console.log(WebTorrent, DOWNLOAD_PAGE_BASE, QRCode)'
    ].join('\n'))
    const { metafile } = await esbuild.build({
      absWorkingDir: dir,
      entryPoints: ['entry.js'],
      bundle: true,
      write: false,
      metafile: true,
      format: 'esm',
      platform: 'browser',
      nodePaths: [join(ui, 'node_modules')],
      alias: { [SHARED_ALIAS]: join(ui, 'src/shared') },
      logLevel: 'silent'
    })
    const bundled = Object.keys(metafile.inputs).filter((f) => f.includes('node_modules/')).map((f) => f.split('node_modules/').pop().split('/')[0])
    assert.ok(bundled.some((name) => name !== 'qrcode' && name !== 'webtorrent'), `qrcode brings packages of its own: ${[...new Set(bundled)]}`)
    assert.deepEqual(importedPackages(metafile), ['qrcode', 'webtorrent'])
  } finally {
    await rm(dir, { recursive: true, force: true })
  }
})

test('a package imported but not listed, listed but not imported, or listed at another version is refused', () => {
  const installed = { webtorrent: '3.0.21', qrcode: '1.5.4' }
  const cases = [
    [['webtorrent'], { webtorrent: '3.0.21' }, []],
    [[], {}, []],
    [['webtorrent', 'qrcode'], { webtorrent: '3.0.21' }, ['qrcode is imported but not listed in web/download/package.json']],
    [['webtorrent'], { webtorrent: '3.0.20' }, ['webtorrent is listed at 3.0.20 but 3.0.21 is installed in ui/node_modules']],
    [['@scope/missing'], { '@scope/missing': '1.0.0' }, ['@scope/missing is listed at 1.0.0 but nothing is installed in ui/node_modules']],
    [['webtorrent'], { webtorrent: '3.0.21', qrcode: '1.5.4' }, ['qrcode is listed in web/download/package.json but not imported']]
  ]
  for (const [imported, declared, problems] of cases) {
    assert.deepEqual(dependencyProblems(imported, declared, (n) => installed[n] ?? null), problems, JSON.stringify({ imported, declared }))
  }
})

test('the download page builds with its own package list, at the pages\' pinned versions', async () => {
  await build({ quiet: true })
  const own = JSON.parse(await readFile(new URL('../../../web/download/package.json', import.meta.url), 'utf8'))
  const pages = JSON.parse(await readFile(join(ui, 'package.json'), 'utf8'))
  const pinned = { ...pages.dependencies, ...pages.devDependencies }
  for (const [name, version] of Object.entries({ ...own.dependencies, ...own.devDependencies })) {
    assert.equal(version, pinned[name], name)
  }
})
