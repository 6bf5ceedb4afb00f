// The install helper (packaging/install-update.in, as this build configures
// it: this build tree's update key, and stand-ins for apt-get and dpkg-query
// that work on a private root, never on the system) run directly, as any
// process of the user could through pkexec with files of its own. It installs
// only a download signed with the update key, as it is or out of a zip
// archive that holds it, named "pellvane" and newer than the installed
// Pellvane, and removes nothing; anything else is refused with a status of
// its own before the package tool runs. Real minisign, dpkg-deb, unzip and
// dpkg.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { spawnSync } from 'node:child_process'
import { createHash } from 'node:crypto'
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { basename, dirname, join } from 'node:path'
import {
  e2eConfig, installedVersion, makeDummyDeb, makeKeyPair, makeZip, privateRoot, signatureFile
} from './update_fixtures.mjs'

const config = e2eConfig()
const scratch = mkdtempSync(join(tmpdir(), 'pellvane-update-helper-'))
const sha256 = (file) => createHash('sha256').update(readFileSync(file)).digest('hex')
// The helper's root-only copies (the system's temporary folder).
const helperFolders = () => readdirSync('/tmp').filter((name) => name.startsWith('pellvane-update.'))

let newer, other
before(() => {
  newer = makeDummyDeb(scratch, '0.1.3')
  other = makeKeyPair(scratch, 'other')
})

// A zip archive of `entries` (see makeZip) in the scratch folder.
let zips = 0
const zipOf = (entries) => makeZip(join(scratch, `update-${++zips}.zip`), entries)

after(() => rmSync(scratch, { recursive: true, force: true }))

// Runs the helper on a fresh private root with pellvane `installed` (0.1.2
// unless the case says otherwise).
let runs = 0
function runHelper ({ args, installed = '0.1.2' }) {
  const root = privateRoot(join(scratch, `root-${++runs}`), installed)
  const record = join(scratch, `record-${runs}`)
  const result = spawnSync(config.helper, args, {
    env: { ...process.env, PELLVANE_E2E_INSTALL_ROOT: root, PELLVANE_E2E_INSTALL_RECORD: record },
    encoding: 'utf8'
  })
  return { ...result, root, record }
}

// Made by the zip tool: stored rather than deflated, and encrypted.
function zipStored (file) {
  const out = join(scratch, `update-${++zips}.zip`)
  spawnSync('zip', ['-j', '-q', '-0', out, file])
  return out
}
function zipEncrypted (file) {
  const out = join(scratch, `update-${++zips}.zip`)
  spawnSync('zip', ['-j', '-q', '-P', 'secret', out, file])
  return out
}

const signed = (deb, options) => signatureFile(deb, config.secretKey, undefined, options)
// <sha256> <package> <signature>, as the program hands them over.
const handOver = (deb, signature = signed(deb)) => [sha256(deb), deb, signature]

test('a newer pellvane signed with the update key is installed, by apt-get without removing anything', async () => {
  const inZip = zipOf([{ name: 'README.txt', text: 'Pellvane 0.1.3\n' }, { name: 'pellvane_0.1.3_amd64.deb', file: newer }])
  const cases = [
    { what: 'prehashed signature', download: newer },
    { what: 'legacy signature', download: newer, legacy: true },
    // The signature covers the archive; the package taken out of it is installed.
    { what: 'zip archive holding the package', download: inZip },
    { what: 'zip archive, legacy signature', download: inZip, legacy: true },
    { what: 'zip archive, the package stored', download: zipStored(newer) }
  ]
  for (const { what, download, legacy } of cases) {
    const foldersBefore = helperFolders()
    const run = runHelper({ args: handOver(download, signed(download, { legacy })) })
    assert.equal(run.status, 0, `${what}: ${run.stderr}`)
    // The package tool got root's copy of the package, in a folder of root's
    // alone, and was told to remove nothing.
    const [copy, folder, ...toolArgs] = readFileSync(`${run.record}.tool`, 'utf8').trimEnd().split('\n')
    assert.notEqual(dirname(copy), dirname(download), what)
    assert.equal(basename(copy), 'pellvane.deb', what)
    assert.equal(folder, '0 700', what)
    assert.deepEqual(toolArgs, ['install', '-y', '--no-remove', copy], what)
    assert.equal(readFileSync(`${run.record}.tool.sha256`, 'utf8').trim(), sha256(newer), `${what}: the package itself`)
    assert.equal(installedVersion(run.root), '0.1.3', what)
    assert.equal(readFileSync(join(run.root, 'usr/share/pellvane-update-test/hello.txt'), 'utf8'), 'dummy 0.1.3\n')
    assert.equal(existsSync(dirname(copy)), false, `${what}: the helper removes its copy`)
    assert.deepEqual(helperFolders(), foldersBefore, what)
  }
})

test('refused, with nothing installed: a signature that does not hold, a package that is not pellvane, ' +
  'one that is not newer, one changed after the check, wrong arguments, a zip without exactly one plain package', async () => {
  const otherFile = join(scratch, 'other.bin')
  writeFileSync(otherFile, 'some other file')
  const empty = join(scratch, 'empty.minisig')
  writeFileSync(empty, '')
  const tampered = join(scratch, 'tampered.deb')
  const tamperedBytes = readFileSync(newer)
  tamperedBytes[tamperedBytes.length - 1] ^= 1
  writeFileSync(tampered, tamperedBytes)
  const notADeb = join(scratch, 'not-a-deb.deb')
  writeFileSync(notADeb, 'not a Debian package\n')
  const signature = { status: 92, says: /is not signed with the Pellvane update key/ }
  const archive = (says) => ({ status: 95, says })
  const deb = (name, file = newer) => ({ name, file })
  const inZip = zipOf([deb('pellvane_0.1.3_amd64.deb')])
  // The zip's local header, right, and the package's data cut short.
  const damagedZip = join(scratch, 'damaged.zip')
  writeFileSync(damagedZip, readFileSync(inZip).subarray(0, 200))
  const notPellvane = { status: 93, says: /is the package "pellvane-update-test-dummy", not "pellvane"/ }
  const notNewer = (version) => ({ status: 94, says: new RegExp(`has version ${version}, not newer than the installed 0\\.1\\.2`) })
  const cases = [
    { what: 'signature of another file', args: [sha256(newer), newer, signed(otherFile)], ...signature },
    { what: 'no signature file', args: [sha256(newer), newer, join(scratch, 'missing.minisig')], status: 92, says: /could not be read/ },
    { what: 'an empty signature file', args: [sha256(newer), newer, empty], ...signature },
    { what: 'signed by another key', args: handOver(newer, signatureFile(newer, other.key)), ...signature },
    { what: 'bytes changed after signing', args: handOver(tampered, signed(newer)), ...signature },
    { what: 'another package', args: handOver(makeDummyDeb(scratch, '0.1.3', { name: 'pellvane-update-test-dummy' })), ...notPellvane },
    { what: 'not a Debian package', args: handOver(notADeb), status: 93, says: /is not a Debian package/ },
    { what: 'the installed version', args: handOver(makeDummyDeb(scratch, '0.1.2')), ...notNewer('0.1.2') },
    { what: 'an older version', args: handOver(makeDummyDeb(scratch, '0.1.1')), ...notNewer('0.1.1') },
    { what: 'an older version that sorts higher as text', args: handOver(makeDummyDeb(scratch, '0.1.10~rc1')), installed: '0.1.10', status: 94, says: /not newer than the installed 0\.1\.10/ },
    { what: 'no pellvane installed', args: handOver(newer), installed: null, status: 94, says: /Pellvane is not installed/ },
    // The program verified other bytes than the ones now at the path.
    { what: 'changed after the check', args: [sha256(tampered), newer, signed(newer)], status: 91, says: /is not the download that was verified/ },
    { what: 'without a signature argument', args: [sha256(newer), newer], status: 90, says: /^usage: / },
    // A zip archive: signed as a whole, holding one package with a plain name.
    { what: 'a zip whose package, not the zip, is signed', args: [sha256(inZip), inZip, signed(newer)], ...signature },
    { what: 'a zip with two packages', args: handOver(zipOf([deb('a.deb'), deb('b.deb')])), ...archive(/holds 2 Debian packages, not one/) },
    { what: 'a zip with the package twice under one name', args: handOver(zipOf([deb('p.deb'), deb('p.deb')])), ...archive(/holds 2 Debian packages/) },
    { what: 'a zip without a package', args: handOver(zipOf([{ name: 'README.txt', text: 'hi\n' }])), ...archive(/holds 0 Debian packages/) },
    { what: 'a zip entry that climbs out', args: handOver(zipOf([deb('../pellvane.deb')])), ...archive(/holds "\.\.\/pellvane\.deb", which is not a plain file name/) },
    { what: 'a zip entry in a folder', args: handOver(zipOf([deb('dist/pellvane.deb')])), ...archive(/holds "dist\/pellvane\.deb", which is not a plain file name/) },
    { what: 'a zip entry beside one that climbs out', args: handOver(zipOf([deb('pellvane.deb'), { name: '../../etc/cron.d/x', text: 'x' }])), ...archive(/is not a plain file name/) },
    { what: 'a zip entry that is a link', args: handOver(zipOf([{ name: 'pellvane.deb', link: newer }])), ...archive(/holds an entry that is not a plain file \(l/) },
    { what: 'a zip entry that is encrypted', args: handOver(zipEncrypted(newer)), ...archive(/holds an encrypted entry/) },
    { what: 'a zip holding another package', args: handOver(zipOf([deb('p.deb', makeDummyDeb(scratch, '0.1.3', { name: 'pellvane-update-test-dummy' }))])), ...notPellvane },
    { what: 'a zip holding an older version', args: handOver(zipOf([deb('p.deb', makeDummyDeb(scratch, '0.1.1'))])), ...notNewer('0.1.1') },
    { what: 'a zip entry that unpacks beyond 512 MiB', args: handOver(zipOf([{ name: 'pellvane.deb', zeros: 512 * 1024 * 1024 + 1 }])), ...archive(/pellvane\.deb in .+ unpacks to more than 512 MiB/) },
    { what: 'a damaged zip', args: handOver(damagedZip), ...archive(/is not a readable zip archive|could not be unpacked/) },
    { what: 'a relative signature path', args: [sha256(newer), newer, 'x.minisig'], status: 90, says: /^usage: / }
  ]
  for (const c of cases) {
    const foldersBefore = helperFolders()
    const run = runHelper(c)
    assert.equal(run.status, c.status, `${c.what}: ${run.stderr}`)
    assert.match(run.stderr, c.says, c.what)
    if (c.status !== 90) assert.match(run.stderr, /^install-update: .+; nothing was installed\n$/, c.what)
    assert.equal(existsSync(`${run.record}.tool`), false, `${c.what}: the package tool never ran`)
    assert.equal(installedVersion(run.root), c.installed === undefined ? '0.1.2' : c.installed, c.what)
    assert.equal(existsSync(join(run.root, 'usr/share/pellvane-update-test')), false, `${c.what}: nothing was unpacked`)
    assert.deepEqual(helperFolders(), foldersBefore, `${c.what}: the helper removed its copies`)
  }
})

test('the copies are root\'s own: a link in the package\'s or the signature\'s place is not followed', async () => {
  const linked = join(scratch, 'linked')
  mkdirSync(linked)
  const signature = signed(newer)
  const cases = [
    { what: 'package', link: join(linked, 'package.deb'), to: newer, args: (l) => [sha256(newer), l, signature], status: 91 },
    { what: 'signature', link: join(linked, 'package.deb.minisig'), to: signature, args: (l) => [sha256(newer), newer, l], status: 92 }
  ]
  for (const c of cases) {
    spawnSync('ln', ['-s', c.to, c.link])
    const run = runHelper({ args: c.args(c.link) })
    assert.equal(run.status, c.status, `${c.what}: ${run.stderr}`)
    assert.match(run.stderr, /could not be read; nothing was installed/, c.what)
    assert.equal(existsSync(`${run.record}.tool`), false, c.what)
  }
})
