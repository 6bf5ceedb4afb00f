// hub/install.sh into a scratch root (no packages, no services): the files
// it lays out make a hub that starts, the secret is made once, kept private
// and the same in coturn's settings.
import assert from 'node:assert/strict'
import { execFileSync, spawn } from 'node:child_process'
import { readFile, stat } from 'node:fs/promises'
import { join } from 'node:path'
import { test } from 'node:test'

import { HUB_DIR, get, makeCert, makePage, tempDir } from './support.mjs'

const mode = async (file) => (await stat(file)).mode & 0o777

test('install.sh lays out a hub that starts with its certificate, and coturn shares its secret', async () => {
  const dir = await tempDir()
  const tls = makeCert(dir)
  const page = await makePage(dir)
  const root = join(dir, 'root')
  const install = () => execFileSync('bash', [join(HUB_DIR, 'install.sh'), '--root', root, '--no-apt', '--domain', 'localhost',
    '--turn-domain', 'turn.test', '--cert', tls.cert, '--key', tls.key, '--page', page],
  // The hub's packages come from npm's cache, which the hub's own install filled.
  { env: { ...process.env, npm_config_offline: 'true' }, stdio: 'pipe' })
  install()

  const etc = join(root, 'etc/pellvane-hub')
  const secret = (await readFile(join(etc, 'turn-secret'), 'utf8')).trim()
  assert.ok(secret.length >= 32)
  assert.equal(await mode(join(etc, 'turn-secret')), 0o600)
  assert.equal(await mode(join(etc, 'tls/key.pem')), 0o600)
  const turnConf = await readFile(join(root, 'etc/turnserver.conf'), 'utf8')
  assert.equal(await mode(join(root, 'etc/turnserver.conf')), 0o640)
  assert.ok(turnConf.split('\n').includes(`static-auth-secret=${secret}`))
  assert.ok(turnConf.split('\n').includes('realm=localhost'))
  assert.doesNotMatch(turnConf.replace(/^#.*$/gm, ''), /@[A-Z_]+@/, 'no placeholder left')

  install()
  assert.equal((await readFile(join(etc, 'turn-secret'), 'utf8')).trim(), secret, 'a second run keeps the secret')

  // As the unit starts it: the certificate and secret handed over by path.
  const child = spawn(process.execPath, [join(root, 'opt/pellvane-hub/hub/server.mjs'), '--config', join(etc, 'config.json')], {
    env: {
      ...process.env,
      PELLVANE_HUB_TLS_CERT_FILE: join(etc, 'tls/cert.pem'),
      PELLVANE_HUB_TLS_KEY_FILE: join(etc, 'tls/key.pem'),
      PELLVANE_HUB_TURN_SECRET_FILE: join(etc, 'turn-secret'),
      PELLVANE_HUB_PAGE_DIR: join(root, 'opt/pellvane-hub/page'),
      PELLVANE_HUB_HOST: '127.0.0.1',
      PELLVANE_HUB_PORT: '0'
    },
    stdio: ['ignore', 'pipe', 'inherit']
  })
  const exited = new Promise((resolve) => child.once('exit', resolve))
  try {
    let log = ''
    child.stdout.on('data', (d) => { log += d })
    while (!/hub listening/.test(log)) await Promise.race([new Promise((resolve) => child.stdout.once('data', resolve)), exited.then(() => { throw new Error(log) })])
    const { port } = JSON.parse(log.split('\n').find((l) => l.includes('hub listening')))
    const ca = await readFile(tls.cert)
    const base = `https://localhost:${port}`
    assert.equal((await get(`${base}/healthz`, { ca })).json.status, 'ok')
    assert.deepEqual((await get(`${base}/network.json`, { ca })).json.trackers, ['wss://localhost/announce'])
    const ice = (await get(`${base}/ice`, { ca })).json.iceServers[0]
    assert.equal(ice.urls.at(-1), `turns:turn.test:${port}?transport=tcp`)
    assert.equal(ice.credential, execFileSync('openssl', ['dgst', '-sha1', '-hmac', secret, '-binary'], { input: ice.username }).toString('base64'))
    assert.equal((await get(`${base}/`, { ca })).status, 200)
  } finally {
    child.kill('SIGTERM')
    await exited
  }
})
