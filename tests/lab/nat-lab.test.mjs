// The NAT lab itself, without browsers: each NAT kind maps and filters as
// its name says, and the lab's namespaces reach nothing but each other.
// Run: scripts/in-netns.sh node --test tests/lab/nat-lab.test.mjs
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { execFile } from 'node:child_process'
import { promisify } from 'node:util'
import { HUB_IP, NatLab, ROUTER_OF, ROUTER_WAN, SENDER_IP } from './nat-lab.mjs'

const run = promisify(execFile)
const ECHO_PORTS = [40001, 40002]

// Answers every datagram with the address it came from, as a STUN server
// would; prints one line per datagram received.
const ECHO = `const dgram = require('dgram')
for (const port of ${JSON.stringify(ECHO_PORTS)}) {
  const s = dgram.createSocket('udp4')
  s.on('message', (m, r) => { console.log(JSON.stringify({ port, from: r.address + ':' + r.port })); s.send(r.address + ':' + r.port, r.port, r.address) })
  s.bind(port, '${HUB_IP}')
}
setTimeout(() => console.log('ready'), 0)`

// From one socket, one datagram to each echo port; waits for every answer
// unless told not to. Prints the answers: the outside address of each flow.
function probe ({ wait }) {
  return `const s = require('dgram').createSocket('udp4')
const seen = {}
s.on('message', (m, r) => { seen[r.port] = String(m); if (Object.keys(seen).length === ${ECHO_PORTS.length}) { console.log(JSON.stringify(seen)); process.exit(0) } })
s.bind(0, () => { for (const p of ${JSON.stringify(ECHO_PORTS)}) s.send('probe', p, '${HUB_IP}'); if (!${wait}) setTimeout(() => process.exit(0), 0) })`
}

function tcpConnects (port) {
  return `const c = require('net').connect(${port}, '${HUB_IP}'); c.on('connect', () => process.exit(0)); c.on('error', (e) => { console.error(e.code); process.exit(1) })`
}

async function waitFor (check, what) {
  for (let i = 0; i < 300; i++) {
    const v = await check()
    if (v) return v
    await new Promise((resolve) => setTimeout(resolve, 100))
  }
  throw new Error(`timed out waiting for ${what}`)
}

describe('NAT lab', () => {
  let lab
  let echo
  const received = []
  before(async () => {
    lab = await NatLab.start()
    echo = lab.spawn('inet', process.execPath, ['-e', ECHO])
    await new Promise((resolve) => {
      echo.stdout.on('data', (d) => {
        for (const line of String(d).split('\n').filter(Boolean)) {
          if (line === 'ready') resolve()
          else received.push(JSON.parse(line))
        }
      })
    })
  })
  after(() => lab?.stop())

  test('nothing but loopback here; the lab hosts hold only their own links', async () => {
    const { stdout } = await run('ip', ['-o', 'link'])
    assert.deepEqual(stdout.trim().split('\n').map((l) => l.split(': ')[1]), ['lo'])
    const expected = { inet: ['lo', 'ra0', 'rb0'], ra: ['lo', 'wan', 'lan'], rb: ['lo', 'wan', 'lan'], snd: ['lo', 'eth0'], rcv: ['lo', 'eth0'] }
    for (const [host, names] of Object.entries(expected)) {
      const links = (await lab.exec(host, 'ip', ['-o', 'link'])).stdout.trim().split('\n').map((l) => l.split(': ')[1].split('@')[0])
      assert.deepEqual(links.sort(), names.slice().sort(), host)
    }
    // The private side of one router is out of reach from the other's.
    await assert.rejects(lab.exec('rcv', process.execPath, ['-e', `const c = require('net').connect({ port: 22, host: '${SENDER_IP}', timeout: 100 }); c.on('error', (e) => { console.error(e.code); process.exit(1) })`]),
      /EHOSTUNREACH|ENETUNREACH/)
  })

  // kind → what one inside socket shows to two outside ports.
  const MAPPINGS = [
    { kind: 'easy', samePort: true },
    { kind: 'symmetric', samePort: false }
  ]
  for (const { kind, samePort } of MAPPINGS) {
    test(`${kind}: ${samePort ? 'one outside port for every destination' : 'a new outside port for each destination'}`, async () => {
      for (const host of ['snd', 'rcv']) {
        await lab.setNat(ROUTER_OF[host], kind)
        // Two sockets: with the easy kind, a second socket shows a port of its own.
        const seen = await Promise.all([1, 2].map(async () => JSON.parse((await lab.exec(host, process.execPath, ['-e', probe({ wait: true })])).stdout)))
        for (const answers of seen) {
          const outside = Object.values(answers)
          for (const a of outside) assert.equal(a.split(':')[0], ROUTER_WAN[ROUTER_OF[host]], `${host} is seen at its router's address`)
          assert.equal(new Set(outside.map((a) => a.split(':')[1])).size, samePort ? 1 : outside.length, JSON.stringify(answers))
        }
      }
    })
  }

  // kind → which of UDP, TCP to 3478 and TCP to 443 get out.
  const FILTERS = [
    { kind: 'symmetric-no-udp', udp: false, tcp3478: true },
    { kind: 'https-only', udp: false, tcp3478: false }
  ]
  for (const { kind, udp, tcp3478 } of FILTERS) {
    test(`${kind}: UDP ${udp ? 'passes' : 'dropped'}, TCP to 3478 ${tcp3478 ? 'passes' : 'dropped'}, TCP to 443 passes`, async () => {
      await lab.setNat('rb', kind)
      const before = received.length
      const dropped = await lab.dropped('rb')
      await lab.exec('rcv', process.execPath, ['-e', probe({ wait: false })])
      await waitFor(async () => (await lab.dropped('rb')) > dropped, 'the router to drop the UDP probe')
      assert.equal(received.length, before, 'no datagram reached the internet')
      await lab.exec('rcv', process.execPath, ['-e', tcpConnects(443)])
      const d = await lab.dropped('rb')
      const connect = lab.spawn('rcv', process.execPath, ['-e', tcpConnects(3478)])
      const exit = new Promise((resolve) => connect.once('exit', resolve))
      if (tcp3478) {
        assert.equal(await exit, 0)
      } else {
        await waitFor(async () => (await lab.dropped('rb')) > d, 'the router to drop the SYN to 3478')
        connect.kill()
      }
      await lab.setNat('rb', 'easy')
    })
  }
})
