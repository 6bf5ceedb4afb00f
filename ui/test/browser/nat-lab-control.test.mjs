// The NAT lab's control pair: a plain WebTorrent seeder page behind one
// router and a receiver page behind the other, to show that the lab behaves
// as real networks do before the program is put in it. Through easy NATs the
// peers meet directly; behind symmetric NATs on both sides they cannot
// without a relay, and with the hub's TURN credentials they meet through it —
// over UDP, over TCP where UDP is blocked and over TLS on 443 where only
// HTTPS gets out. Each transfer is checked byte for byte.
// Run: cd ui && ../scripts/in-netns.sh node --test test/browser/nat-lab-control.test.mjs
import { after, afterEach, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { randomBytes } from 'node:crypto'
import { NatLab, ROUTER_WAN } from '../../../tests/lab/nat-lab.mjs'
import { STUN_ONLY, peerConnections, relayed, startReceiver, startSeeder } from '../../../tests/lab/control-pages.mjs'

const skip = process.getuid?.() !== 0 ? 'the NAT lab needs root' : false

async function waitFor (check, what, { timeoutMs = 120000 } = {}) {
  const deadline = Date.now() + timeoutMs
  while (Date.now() < deadline) {
    const value = await check()
    if (value) return value
    await new Promise((resolve) => setTimeout(resolve, 250))
  }
  throw new Error(`timed out waiting for ${what}`)
}

// The pair of candidates a finished transfer went over, seen from one side.
async function usedPair (page) {
  const used = (await peerConnections(page)).filter((p) => p.pair?.bytesReceived > 0)
  assert.equal(used.length, 1, `one connection carried the file: ${JSON.stringify(used)}`)
  return used[0].pair
}

// The relay's leg from a side's own end: udp, tcp or tls (null when direct).
const relayLeg = (pair) => pair.local.type === 'relay' ? pair.local.relayProtocol : null

describe('NAT lab: plain WebTorrent pages', { skip }, () => {
  let lab, senderBrowser, receiverBrowser
  const contexts = []
  before(async () => {
    lab = await NatLab.start()
    senderBrowser = await lab.launchChromium('snd')
    receiverBrowser = await lab.launchChromium('rcv')
  })
  afterEach(async () => {
    await Promise.all(contexts.splice(0).map((c) => c.close().catch(() => {})))
  })
  after(async () => {
    await senderBrowser?.close().catch(() => {})
    await receiverBrowser?.close().catch(() => {})
    await lab?.stop()
  })

  async function share ({ sender, receiver, iceServers, size }) {
    await lab.setNat('ra', sender)
    await lab.setNat('rb', receiver)
    const data = randomBytes(size)
    const seeder = await startSeeder(senderBrowser, data, { iceServers })
    contexts.push(seeder.context)
    const receiving = await startReceiver(receiverBrowser, seeder.magnet, { iceServers })
    contexts.push(receiving.context)
    return { data, seeder, receiving }
  }

  // What the connection must show from each side, per pair of NATs.
  const TRANSFERS = [
    {
      name: 'easy NATs on both sides: direct, through both routers, no relay',
      sender: 'easy',
      receiver: 'easy',
      iceServers: STUN_ONLY,
      size: 2 << 20,
      check: ({ receiver, sender }) => {
        assert.ok(!relayed(receiver) && !relayed(sender), JSON.stringify({ receiver, sender }))
        assert.equal(receiver.remote.address, ROUTER_WAN.ra, 'the sender is seen at its router')
        assert.equal(sender.remote.address, ROUTER_WAN.rb, 'the receiver is seen at its router')
      }
    },
    {
      name: 'symmetric NATs on both sides with TURN: through the relay over UDP',
      sender: 'symmetric',
      receiver: 'symmetric',
      iceServers: 'hub',
      size: 2 << 20,
      check: ({ receiver, sender }) => {
        assert.ok(relayed(receiver), JSON.stringify(receiver))
        assert.ok([relayLeg(receiver), relayLeg(sender)].includes('udp'), JSON.stringify({ receiver, sender }))
      }
    },
    {
      name: 'UDP blocked at the receiver: TURN over TCP',
      sender: 'symmetric',
      receiver: 'symmetric-no-udp',
      iceServers: 'hub',
      size: 1 << 20,
      check: ({ receiver }) => assert.equal(relayLeg(receiver), 'tcp', JSON.stringify(receiver))
    },
    {
      name: 'only HTTPS out at the receiver: TURN over TLS on 443',
      sender: 'symmetric',
      receiver: 'https-only',
      iceServers: 'hub',
      size: 1 << 20,
      check: ({ receiver }) => assert.equal(relayLeg(receiver), 'tls', JSON.stringify(receiver))
    }
  ]
  for (const { name, check, ...setup } of TRANSFERS) {
    test(name, { timeout: 240000 }, async () => {
      const { data, seeder, receiving } = await share(setup)
      const got = await receiving.done
      assert.ok(got.bytes.equals(data), `received ${got.bytes.length} bytes of ${data.length}, the same: ${got.bytes.equals(data)}`)
      check({ receiver: await usedPair(receiving.page), sender: await usedPair(seeder.page) })
    })
  }

  test('symmetric NATs on both sides without a relay: the checks run and fail', { timeout: 240000 }, async () => {
    const { seeder, receiving } = await share({ sender: 'symmetric', receiver: 'symmetric', iceServers: STUN_ONLY, size: 1 << 20 })
    // Both sides learnt their outside address (STUN works) and tried each other's.
    const tried = (p) => p.answered && p.local.includes('srflx') && p.remote.includes('srflx') && p.states.includes('checking')
    const ended = (p) => tried(p) && /disconnected|failed/.test(p.states.join())
    for (const page of [receiving.page, seeder.page]) {
      await waitFor(async () => (await peerConnections(page)).some(ended), 'a connection to be tried and lost')
    }
    for (const page of [receiving.page, seeder.page]) {
      const all = await peerConnections(page)
      assert.ok(all.every((p) => !p.states.includes('connected') && !p.states.includes('completed')), JSON.stringify(all))
    }
    assert.equal(await receiving.page.evaluate(() => window.__received.firstByteMs), null, 'no byte arrived')
  })
})
