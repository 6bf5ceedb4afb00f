// A NAT lab in network namespaces: an "internet" with the hub and coturn on
// it, two home routers that masquerade, a sender behind one and a receiver
// behind the other. Every address is in 198.18.0.0/15 (the benchmarking
// range) and every link is a veth between two of the lab's own namespaces, so
// nothing reaches this machine's interfaces. Each namespace is held by a
// process of its own (no names under /run/netns to clean up); the holders and
// everything started inside die with the test process even when it is
// killed (parent-death signal), and the namespaces go with them.
//
//   snd 198.19.1.2 ── lan 198.19.1.1 [ra] wan 198.18.1.2 ── 198.18.1.1 ┐
//                                                                   [inet] 198.18.0.1 hub, coturn
//   rcv 198.19.2.2 ── lan 198.19.2.1 [rb] wan 198.18.2.2 ── 198.18.2.1 ┘
//
// Run inside scripts/in-netns.sh, as root.
import { execFile, spawn } from 'node:child_process'
import { chmod, mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises'
import { createRequire } from 'node:module'
import { createConnection, createServer } from 'node:net'
import { tmpdir } from 'node:os'
import { dirname, join, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
import { promisify } from 'node:util'
import { randomBytes } from 'node:crypto'

const run = promisify(execFile)
export const repoRoot = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..')
const uiRequire = createRequire(join(repoRoot, 'ui', 'package.json'))

export const HUB_IP = '198.18.0.1'
export const HUB_NAME = 'hub.lab.test'
export const TURN_NAME = 'turn.lab.test'
export const HUB_ORIGIN = `https://${HUB_NAME}`
export const SENDER_IP = '198.19.1.2'
export const RECEIVER_IP = '198.19.2.2'
// The public side of each router: what the other side sees of a peer behind it.
export const ROUTER_WAN = { ra: '198.18.1.2', rb: '198.18.2.2' }

const HOSTS = ['inet', 'ra', 'rb', 'snd', 'rcv']
// [host, interface, address/prefix] pairs, one veth each.
const LINKS = [
  [['inet', 'ra0', '198.18.1.1/24'], ['ra', 'wan', '198.18.1.2/24']],
  [['inet', 'rb0', '198.18.2.1/24'], ['rb', 'wan', '198.18.2.2/24']],
  [['ra', 'lan', '198.19.1.1/24'], ['snd', 'eth0', '198.19.1.2/24']],
  [['rb', 'lan', '198.19.2.1/24'], ['rcv', 'eth0', '198.19.2.2/24']]
]
const DEFAULT_ROUTES = { ra: '198.18.1.1', rb: '198.18.2.1', snd: '198.19.1.1', rcv: '198.19.2.1' }
// Which router a client host sits behind.
export const ROUTER_OF = { snd: 'ra', rcv: 'rb' }

// The NAT kinds a router can be. Linux's masquerade keeps the source port
// when it is free, so one inside socket keeps one outside port whatever it
// talks to (endpoint-independent mapping); random,fully-random picks a new
// port for every destination (symmetric). Filtering is conntrack's in all:
// only answers come back in.
export const NAT_KINDS = {
  easy: { masquerade: 'masquerade persistent', drop: [] },
  symmetric: { masquerade: 'masquerade random,fully-random', drop: [] },
  // A network that lets no UDP out: STUN and TURN over UDP fail, TURN over TCP works.
  'symmetric-no-udp': { masquerade: 'masquerade random,fully-random', drop: ['meta l4proto udp'] },
  // Only HTTPS out: TURN works only over TLS on 443.
  'https-only': { masquerade: 'masquerade random,fully-random', drop: ['meta l4proto != tcp', 'iifname "lan" tcp dport != 443'] }
}

export const CHROMIUM_ARGS = [
  '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
  '--disable-dev-shm-usage',
  // The hub's certificate is the lab's own.
  '--ignore-certificate-errors'
]

function rulesFor (kind) {
  const nat = NAT_KINDS[kind]
  if (!nat) throw new Error(`unknown NAT kind ${kind}; one of ${Object.keys(NAT_KINDS).join(', ')}`)
  return `table ip lab {}
delete table ip lab
table ip lab {
  chain postrouting {
    type nat hook postrouting priority srcnat; policy accept;
    oifname "wan" ${nat.masquerade}
  }
  # Unasked packets to the router end here: accepted (and answered with an
  # ICMP error) they would leave a conntrack entry that takes the outside
  # port a later outgoing flow needs, as when two peers punch holes at once.
  chain input {
    type filter hook input priority filter; policy accept;
    iifname "wan" ct state new drop
  }
  chain forward {
    type filter hook forward priority filter; policy drop;
${nat.drop.map((d) => `    ${d} counter drop`).join('\n')}
    iifname "lan" oifname "wan" accept
    iifname "wan" oifname "lan" ct state established,related accept
  }
}
`
}

// Chromium looks STUN and TURN names up with a final dot, which the hosts
// file only matches written so.
function hostsFile () {
  return `127.0.0.1 localhost\n::1 localhost\n${HUB_IP} ${HUB_NAME} ${TURN_NAME} ${HUB_NAME}. ${TURN_NAME}.\n`
}

// A self-signed certificate for the hub's and the relay's names.
async function makeCert (dir) {
  const key = join(dir, 'key.pem')
  const cert = join(dir, 'cert.pem')
  await run('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes',
    '-keyout', key, '-out', cert, '-days', '2', '-subj', `/CN=${HUB_NAME}`,
    '-addext', `subjectAltName=DNS:${HUB_NAME},DNS:${TURN_NAME},IP:${HUB_IP}`])
  return { key, cert }
}

// The least the hub serves as its page: a document with a content policy.
async function standInPage (dir) {
  const page = join(dir, 'page')
  await mkdir(page)
  await writeFile(join(page, 'index.html'), '<!doctype html><meta http-equiv="Content-Security-Policy" content="default-src \'self\'"><title>lab</title>\n')
  return page
}

function killTree (child, signal = 'SIGTERM') {
  if (child.exitCode === null && child.signalCode === null) {
    try { child.kill(signal) } catch {}
  }
}

function exitOf (child) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve()
  return new Promise((resolve) => child.once('exit', resolve))
}

export class NatLab {
  // sender, receiver: NAT kinds of the routers in front of them. hub: start
  // the hub (and coturn) at once; downloadPage: serve the built download page
  // (web/download/dist), else a stand-in for tests that need none.
  static async start ({ sender = 'easy', receiver = 'easy', hub = true, downloadPage = false, hubConfig = {} } = {}) {
    if (process.getuid?.() !== 0) throw new Error('the NAT lab needs root (namespaces, veths, nftables)')
    const lab = new NatLab()
    lab.dir = await mkdtemp(join(tmpdir(), 'pellvane-natlab-'))
    // Everything started gets the same end, also when the test process ends abruptly.
    lab.onExit = () => lab.killAllNow()
    process.once('exit', lab.onExit)
    try {
      await writeFile(join(lab.dir, 'hosts'), hostsFile())
      for (const host of HOSTS) await lab.#startHolder(host)
      await lab.#wire()
      lab.nat = {}
      await lab.setNat('ra', sender)
      await lab.setNat('rb', receiver)
      lab.tls = await makeCert(lab.dir)
      lab.secret = randomBytes(24).toString('base64url')
      await writeFile(join(lab.dir, 'turn-secret'), lab.secret + '\n', { mode: 0o600 })
      lab.pageDir = downloadPage ? join(repoRoot, 'web', 'download', 'dist') : await standInPage(lab.dir)
      if (hub) {
        await lab.startCoturn()
        await lab.startHub(hubConfig)
      }
      return lab
    } catch (err) {
      await lab.stop()
      throw err
    }
  }

  constructor () {
    this.holders = new Map()
    this.children = new Set()
    this.forwarders = new Set()
    this.hub = null
    this.coturn = null
  }

  // One process per namespace: a new network namespace and a private mount
  // namespace in which /etc/hosts names the hub.
  async #startHolder (host) {
    const script = [
      'set -e',
      'ip link set lo up',
      // No IPv6 at all: link-local addresses would be paths around the routers.
      'echo 1 > /proc/sys/net/ipv6/conf/all/disable_ipv6',
      'echo 1 > /proc/sys/net/ipv6/conf/default/disable_ipv6',
      `mount --bind ${join(this.dir, 'hosts')} /etc/hosts`,
      'echo ready',
      'exec sleep infinity'
    ].join('\n')
    const child = spawn('setpriv', ['--pdeathsig', 'KILL', '--', 'unshare', '--net', '--mount', '--propagation', 'private', '--', 'sh', '-c', script],
      { stdio: ['ignore', 'pipe', 'pipe'] })
    this.holders.set(host, child)
    let err = ''
    child.stderr.on('data', (d) => { err += d })
    await new Promise((resolve, reject) => {
      child.stdout.on('data', (d) => { if (String(d).includes('ready')) resolve() })
      child.once('exit', (code) => reject(new Error(`the ${host} namespace did not start (${code}): ${err}`)))
    })
  }

  pidOf (host) {
    const holder = this.holders.get(host)
    if (!holder) throw new Error(`no lab host ${host}`)
    return holder.pid
  }

  // nsenter arguments that put a command into `host`'s namespaces, ending it
  // when its parent ends.
  enterArgs (host, cwd = process.cwd()) {
    return ['-t', String(this.pidOf(host)), '-n', '-m', `--wd=${cwd}`, '--', 'setpriv', '--pdeathsig', 'KILL', '--']
  }

  // Runs a command to its end inside `host`; rejects when it fails.
  async exec (host, command, args = [], { input, env, timeoutMs = 30000 } = {}) {
    const child = spawn('nsenter', [...this.enterArgs(host), command, ...args], { stdio: ['pipe', 'pipe', 'pipe'], env: { ...process.env, ...env } })
    let stdout = ''
    let stderr = ''
    child.stdout.on('data', (d) => { stdout += d })
    child.stderr.on('data', (d) => { stderr += d })
    child.stdin.end(input)
    const timer = setTimeout(() => child.kill('SIGKILL'), timeoutMs)
    const [code, signal] = await new Promise((resolve) => child.once('close', (c, s) => resolve([c, s])))
    clearTimeout(timer)
    if (code !== 0) throw new Error(`${host}: ${command} ${args.join(' ')} failed (${code ?? signal}): ${stderr}`)
    return { stdout, stderr }
  }

  // Starts a long-running command inside `host`; it is ended by stop().
  spawn (host, command, args = [], options = {}) {
    const child = spawn('nsenter', [...this.enterArgs(host, options.cwd), command, ...args], { stdio: ['ignore', 'pipe', 'pipe'], ...options })
    this.children.add(child)
    child.once('exit', () => this.children.delete(child))
    return child
  }

  // A script that runs its arguments inside `host` (for tools that take a
  // program path, such as Playwright's executablePath).
  async enterScript (host, command = '') {
    const path = join(this.dir, `in-${host}${command ? '-' + command.split('/').pop() : ''}`)
    const enter = this.enterArgs(host).map((a) => `'${a}'`).join(' ')
    await writeFile(path, `#!/bin/sh\nexec nsenter ${enter} ${command} "$@"\n`)
    await chmod(path, 0o755)
    return path
  }

  async #wire () {
    for (const [n, [[ha, ia, aa], [hb, ib, ab]]] of LINKS.entries()) {
      // Made straight inside the two namespaces: never an interface here.
      await run('ip', ['link', 'add', ia, 'netns', String(this.pidOf(ha)), 'type', 'veth', 'peer', 'name', ib, 'netns', String(this.pidOf(hb))])
        .catch((err) => { throw new Error(`link ${n}: ${err.stderr || err.message}`) })
      for (const [h, i, a] of [[ha, ia, aa], [hb, ib, ab]]) {
        await this.exec(h, 'ip', ['addr', 'add', a, 'dev', i])
        await this.exec(h, 'ip', ['link', 'set', i, 'up'])
      }
    }
    await this.exec('inet', 'ip', ['addr', 'add', `${HUB_IP}/32`, 'dev', 'lo'])
    for (const [host, via] of Object.entries(DEFAULT_ROUTES)) await this.exec(host, 'ip', ['route', 'add', 'default', 'via', via])
    for (const host of ['inet', 'ra', 'rb']) await this.exec(host, 'sh', ['-c', 'echo 1 > /proc/sys/net/ipv4/ip_forward'])
  }

  // Makes `router` ('ra' or 'rb') a NAT of `kind`; flows already open keep
  // their mapping.
  async setNat (router, kind) {
    if (!['ra', 'rb'].includes(router)) throw new Error(`not a router: ${router}`)
    await this.exec(router, 'nft', ['-f', '-'], { input: rulesFor(kind) })
    this.nat[router] = kind
  }

  // The drop counters of `router`'s rules: how many packets its firewall refused.
  async dropped (router) {
    const { stdout } = await this.exec(router, 'nft', ['list', 'chain', 'ip', 'lab', 'forward'])
    return [...stdout.matchAll(/counter packets (\d+)/g)].reduce((sum, m) => sum + Number(m[1]), 0)
  }

  // coturn from the shipped configuration, listening on the hub's address.
  async startCoturn () {
    const shipped = await readFile(join(repoRoot, 'hub', 'turnserver.conf'), 'utf8')
    const local = new Set(['listening-port', 'tls-listening-port', 'cert', 'pkey', 'syslog'])
    const kept = shipped.split('\n').filter((line) => !local.has(line.split('=')[0].trim()))
    const conf = kept.join('\n').replace('@TURN_SECRET@', this.secret).replace('@REALM@', HUB_NAME) + [
      '',
      `listening-ip=${HUB_IP}`,
      `relay-ip=${HUB_IP}`,
      'listening-port=3478',
      'tls-listening-port=5349',
      `cert=${this.tls.cert}`,
      `pkey=${this.tls.key}`,
      // The lab's internet is in the benchmarking range, which the shipped
      // configuration refuses as a peer; its private side stays refused.
      'allowed-peer-ip=198.18.0.0-198.18.255.255',
      `log-file=${join(this.dir, 'turn.log')}`,
      'no-stdout-log',
      // Sessions and their transport in the log.
      'verbose',
      `pidfile=${join(this.dir, 'turn.pid')}`,
      ''
    ].join('\n')
    const confFile = join(this.dir, 'turnserver.conf')
    await writeFile(confFile, conf)
    const child = this.spawn('inet', 'turnserver', ['-c', confFile], { stdio: 'ignore' })
    this.coturn = child
    await this.#waitListening('inet', HUB_IP, 3478, child, 'coturn')
    await this.#waitListening('inet', HUB_IP, 5349, child, 'coturn')
  }

  // The hub on 443 with the lab's certificate, TURN over TLS for TURN_NAME
  // handed to coturn; `overrides` go into its configuration file.
  async startHub (overrides = {}) {
    const config = {
      host: HUB_IP,
      port: 443,
      tls: { certFile: this.tls.cert, keyFile: this.tls.key },
      publicOrigin: HUB_ORIGIN,
      turn: { secretFile: join(this.dir, 'turn-secret'), host: HUB_NAME },
      turnTlsSplit: { serverName: TURN_NAME, backend: `${HUB_IP}:5349` },
      announceIntervalSeconds: 10,
      pageDir: this.pageDir,
      ...overrides
    }
    const configFile = join(this.dir, 'hub.json')
    await writeFile(configFile, JSON.stringify(config, null, 2))
    const child = this.spawn('inet', process.execPath, [join(repoRoot, 'hub', 'server.mjs'), '--config', configFile])
    child.log = ''
    child.stdout.on('data', (d) => { child.log += d })
    child.stderr.on('data', (d) => { child.log += d })
    this.hub = child
    await this.#waitListening('inet', HUB_IP, 443, child, 'the hub', () => child.log)
  }

  // What coturn logged so far (its allocations name their transport).
  turnLog () {
    return readFile(join(this.dir, 'turn.log'), 'utf8').catch(() => '')
  }

  // Ends the hub as an outage would (its tracker and /ice gone at once).
  async stopHub () {
    const child = this.hub
    this.hub = null
    if (!child) return
    killTree(child, 'SIGKILL')
    await exitOf(child)
  }

  // Whether something in `host` accepts TCP on ip:port; polled until it does.
  async #waitListening (host, ip, port, child, what, log = () => '') {
    const probe = `const s=require('net').connect(${port},'${ip}');s.on('connect',()=>process.exit(0));s.on('error',()=>process.exit(1))`
    for (;;) {
      if (child.exitCode !== null || child.signalCode !== null) throw new Error(`${what} ended: ${log()}`)
      try {
        await this.exec(host, process.execPath, ['-e', probe])
        return
      } catch {}
      await new Promise((resolve) => setTimeout(resolve, 100))
    }
  }

  // Makes `port` on 127.0.0.1 inside `host` reachable as the same port on
  // 127.0.0.1 here (the program's DevTools port from the test process).
  async forward (host, port) {
    const sock = join(this.dir, `fwd-${host}-${port}.sock`)
    const relay = `const net=require('net');net.createServer((c)=>{const u=net.connect(${port},'127.0.0.1');c.pipe(u).pipe(c);c.on('error',()=>u.destroy());u.on('error',()=>c.destroy())}).listen(${JSON.stringify(sock)},()=>console.log('ready'))`
    const child = this.spawn(host, process.execPath, ['-e', relay])
    await new Promise((resolve, reject) => {
      child.stdout.on('data', (d) => { if (String(d).includes('ready')) resolve() })
      child.once('exit', () => reject(new Error(`the forwarder into ${host} ended`)))
    })
    const server = createServer((c) => {
      const u = createConnection(sock)
      c.pipe(u).pipe(c)
      c.on('error', () => u.destroy())
      u.on('error', () => c.destroy())
    })
    await new Promise((resolve, reject) => {
      server.once('error', reject)
      server.listen(port, '127.0.0.1', resolve)
    })
    this.forwarders.add(server)
    return server
  }

  // Debian's Chromium inside `host`, driven by Playwright over its pipe.
  async launchChromium (host, { args = [], ...options } = {}) {
    const { chromium } = uiRequire('playwright-core')
    return chromium.launch({
      executablePath: await this.enterScript(host, '/usr/bin/chromium'),
      args: [...CHROMIUM_ARGS, ...args],
      headless: true,
      ...options
    })
  }

  // The hub's answers as a page in `host` would get them.
  async fetchJson (host, url) {
    const script = `fetch(${JSON.stringify(url)}).then((r)=>r.text()).then((t)=>process.stdout.write(t),(e)=>{console.error(e.cause?.message||e.message);process.exit(1)})`
    const { stdout } = await this.exec(host, process.execPath, ['-e', script], { env: { NODE_EXTRA_CA_CERTS: this.tls.cert } })
    return JSON.parse(stdout)
  }

  killAllNow () {
    for (const child of this.children) killTree(child, 'SIGKILL')
    for (const holder of this.holders.values()) killTree(holder, 'SIGKILL')
  }

  async stop () {
    for (const server of this.forwarders) {
      server.closeAllConnections?.()
      server.close()
    }
    const children = [...this.children]
    for (const child of children) killTree(child, 'SIGTERM')
    const ended = Promise.all(children.map(exitOf))
    const late = setTimeout(() => children.forEach((c) => killTree(c, 'SIGKILL')), 5000)
    await ended
    clearTimeout(late)
    const holders = [...this.holders.values()]
    for (const holder of holders) killTree(holder, 'SIGKILL')
    await Promise.all(holders.map(exitOf))
    process.removeListener('exit', this.onExit)
    if (this.dir) await rm(this.dir, { recursive: true, force: true })
  }
}
