// Real parts for the updater's tests: a certificate authority and server
// certificates made by openssl, minisign signatures, a small Debian package
// made by dpkg-deb, and an HTTPS update server on 127.0.0.1 whose answers the
// test changes between runs.
import { execFileSync } from 'node:child_process'
import { readFileSync, readdirSync, readlinkSync, writeFileSync, mkdirSync } from 'node:fs'
import { createServer } from 'node:https'
import { join } from 'node:path'
import { buildDir } from './support/paths.mjs'
import { waitUntil } from './support/program.mjs'

const run = (command, args, options = {}) => execFileSync(command, args, { stdio: ['ignore', 'pipe', 'pipe'], ...options })

// What the build wrote for the test program (tests/program/update_e2e.cmake).
export function e2eConfig () {
  return JSON.parse(readFileSync(join(buildDir, 'update-e2e', 'config.json'), 'utf8'))
}

function ecKey (out) {
  run('openssl', ['genpkey', '-algorithm', 'EC', '-pkeyopt', 'ec_paramgen_curve:P-256', '-out', out])
}

function authority (dir, name) {
  const key = join(dir, `${name}.key`)
  const cert = join(dir, `${name}.pem`)
  ecKey(key)
  run('openssl', ['req', '-x509', '-new', '-key', key, '-out', cert, '-days', '2', '-subj', `/CN=${name}`,
    '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign,cRLSign'])
  return { key, cert }
}

function serverCertificate (dir, name, ca, altName) {
  const key = join(dir, `${name}.key`)
  const csr = join(dir, `${name}.csr`)
  const cert = join(dir, `${name}.pem`)
  const ext = join(dir, `${name}.ext`)
  ecKey(key)
  run('openssl', ['req', '-new', '-key', key, '-out', csr, '-subj', `/CN=${name}`])
  writeFileSync(ext, `basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\nsubjectAltName=${altName}\n`)
  run('openssl', ['x509', '-req', '-in', csr, '-CA', ca.cert, '-CAkey', ca.key, '-CAcreateserial',
    '-out', cert, '-days', '2', '-extfile', ext])
  return { key: readFileSync(key), cert: readFileSync(cert) }
}

// The authority the test program trusts, one it does not, and server
// certificates: good, from the untrusted authority, and for another name.
export function makeCertificates (dir) {
  mkdirSync(dir, { recursive: true })
  const trusted = authority(dir, 'Pellvane test CA')
  const stranger = authority(dir, 'Unknown CA')
  return {
    caPem: readFileSync(trusted.cert),
    good: serverCertificate(dir, 'good', trusted, 'IP:127.0.0.1'),
    untrusted: serverCertificate(dir, 'untrusted', stranger, 'IP:127.0.0.1'),
    wrongName: serverCertificate(dir, 'wrong-name', trusted, 'DNS:updates.example.invalid')
  }
}

export function makeKeyPair (dir, name) {
  const pub = join(dir, `${name}.pub`)
  const key = join(dir, `${name}.key`)
  run('minisign', ['-G', '-f', '-W', '-p', pub, '-s', key])
  return { pub, key }
}

// A minisign signature file of `file`, made with `secretKey`; its path.
// `legacy`: the old format that signs the bytes rather than their hash.
export function signatureFile (file, secretKey, trustedComment, { legacy = false } = {}) {
  const sig = `${file}.${Math.random().toString(36).slice(2)}.minisig`
  const args = ['-S', '-s', secretKey, '-m', file, '-x', sig]
  if (trustedComment) args.push('-t', trustedComment)
  if (legacy) args.push('-l')
  run('minisign', args)
  return sig
}

// The manifest's `signature`: Base64 of the whole minisign signature file.
export function sign (file, secretKey, trustedComment) {
  return readFileSync(signatureFile(file, secretKey, trustedComment)).toString('base64')
}

// A private root whose package database (read by the test build's stand-in
// for dpkg-query, written by its stand-in for apt-get) has pellvane
// `installed` as its installed version, or no pellvane at all.
export function privateRoot (dir, installed) {
  mkdirSync(join(dir, 'var', 'lib', 'dpkg', 'updates'), { recursive: true })
  mkdirSync(join(dir, 'var', 'lib', 'dpkg', 'info'), { recursive: true })
  writeFileSync(join(dir, 'var', 'lib', 'dpkg', 'status'), installed
    ? ['Package: pellvane', 'Status: install ok installed', `Version: ${installed}`, 'Architecture: all',
        'Maintainer: Pellvane tests <tests@pellvane.invalid>', 'Description: the installed program', '', ''].join('\n')
    : '')
  return dir
}

// The version of pellvane that a private root's database has installed, or null.
const statusAndVersion = '${db:Status-Status} ${Version}' // eslint-disable-line no-template-curly-in-string
export function installedVersion (root) {
  try {
    const admin = `--admindir=${join(root, 'var', 'lib', 'dpkg')}`
    return run('dpkg-query', [admin, '-W', '-f', statusAndVersion, 'pellvane']).toString().replace(/^installed /, '')
  } catch {
    return null
  }
}

// A small stand-in for a Pellvane package (by default named "pellvane"):
// one text file under /usr/share, `text` or "dummy <version>".
let dummies = 0
export function makeDummyDeb (dir, version, { name = 'pellvane', text = `dummy ${version}` } = {}) {
  const root = join(dir, `dummy-pkg-${++dummies}`)
  mkdirSync(join(root, 'DEBIAN'), { recursive: true })
  mkdirSync(join(root, 'usr', 'share', 'pellvane-update-test'), { recursive: true })
  writeFileSync(join(root, 'DEBIAN', 'control'), [
    `Package: ${name}`, `Version: ${version}`, 'Architecture: all',
    'Maintainer: Pellvane tests <tests@pellvane.invalid>', 'Description: test fixture, installs one text file', ''
  ].join('\n'))
  writeFileSync(join(root, 'usr', 'share', 'pellvane-update-test', 'hello.txt'), `${text}\n`)
  const deb = join(dir, `${name}_${version}_all_${dummies}.deb`)
  run('dpkg-deb', ['--root-owner-group', '-Zgzip', '-b', root, deb])
  return deb
}

// A zip archive at `out` of `entries`, each { name } with `file` (its bytes),
// `text`, `link` (a symbolic link to that target) or `zeros` (that many zero
// bytes, deflated). Python's zipfile keeps every name as given, also those the
// zip tool would clean up ("../x.deb").
const zipScript = `
import json, sys, zipfile
out, entries = sys.argv[1], json.loads(sys.argv[2])
with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED) as archive:
    for entry in entries:
        info = zipfile.ZipInfo(entry['name'], (2024, 1, 1, 0, 0, 0))
        info.compress_type = zipfile.ZIP_DEFLATED
        info.external_attr = 0o100644 << 16
        if 'link' in entry:
            info.external_attr = 0o120777 << 16
            archive.writestr(info, entry['link'])
        elif 'zeros' in entry:
            with archive.open(info, 'w', force_zip64=True) as f:
                left = entry['zeros']
                while left:
                    n = min(left, 1 << 20)
                    f.write(bytes(n))
                    left -= n
        elif 'file' in entry:
            with open(entry['file'], 'rb') as f:
                archive.writestr(info, f.read())
        else:
            archive.writestr(info, entry['text'])
`
export function makeZip (out, entries) {
  run('python3', ['-c', zipScript, out, JSON.stringify(entries)])
  return out
}

// A gate the server waits on mid-download until the test opens it.
export function latch () {
  let open
  const opened = new Promise((resolve) => { open = resolve })
  return { opened, open }
}

// The update server. `routes` maps a path to an answer:
//   { status, json } | { status, text } | { hang: true } (never answers)
//   | { status, body: Buffer, chunked, stallAt, stall, reached }
// `stallAt` bytes are sent, then the server waits for `stall.opened`.
export async function startUpdateServer ({ port, key, cert }) {
  const state = { routes: new Map(), requests: [], tlsErrors: 0 }
  const server = createServer({ key, cert }, async (req, res) => {
    const path = new URL(req.url, 'https://x').pathname
    state.requests.push({ method: req.method, path, headers: req.headers })
    const answer = state.routes.get(path)
    if (!answer) {
      res.writeHead(404).end()
      return
    }
    if (answer.hang) return
    if (answer.text !== undefined) {
      res.writeHead(answer.status ?? 200, { 'Content-Type': 'application/json' }).end(answer.text)
      return
    }
    if (answer.json !== undefined || answer.body === undefined) {
      const body = answer.json === undefined ? '' : JSON.stringify(answer.json)
      res.writeHead(answer.status ?? 200, body ? { 'Content-Type': 'application/json' } : {})
      res.end(body)
      return
    }
    const headers = { 'Content-Type': 'application/octet-stream' }
    if (!answer.chunked) headers['Content-Length'] = answer.body.length
    res.writeHead(answer.status ?? 200, headers)
    const first = answer.stallAt ?? answer.body.length
    res.write(answer.body.subarray(0, first))
    if (first < answer.body.length) {
      answer.reached?.()
      await answer.stall.opened
      res.write(answer.body.subarray(first))
    }
    res.end()
  })
  server.on('tlsClientError', () => { state.tlsErrors++ })
  await new Promise((resolve, reject) => {
    server.once('error', reject)
    server.listen(port, '127.0.0.1', resolve)
  })
  return {
    state,
    origin: `https://127.0.0.1:${port}`,
    checks: () => state.requests.filter((r) => r.path === '/updates/latest.json'),
    stop: () => {
      server.closeAllConnections()
      return new Promise((resolve) => server.close(() => resolve()))
    }
  }
}

// Processes of the test's own session that a restart took out of the test's
// process tree: found by their runtime folder (unique to the test) and, when
// given, their executable.
export function processesOf (runtimeDir, program) {
  const found = []
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue
    try {
      if (program && readlinkSync(`/proc/${entry}/exe`) !== program) continue
      const environ = readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0')
      if (environ.includes(`XDG_RUNTIME_DIR=${runtimeDir}`)) found.push(Number(entry))
    } catch {}
  }
  return found
}

// Ends a program and the instances its restart started. Those write to the
// pipes the test made for the first one, so the test lets go of them first.
export async function endWithRestarted (program, restarted) {
  program.child.stdout.destroy()
  program.child.stderr.destroy()
  for (const pid of restarted) {
    try { process.kill(pid, 'SIGTERM') } catch {}
  }
  await waitUntil(() => processesOf(program.runtimeDir).length === 0, { what: 'the restarted program to end' })
  await program.stop()
}
