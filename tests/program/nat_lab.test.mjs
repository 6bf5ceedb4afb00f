// The real program behind one home router and the real download page (served
// by the hub) behind another, in the NAT lab (tests/lab/): through easy NATs
// they meet directly; behind symmetric NATs they meet through the hub's TURN
// over UDP, over TCP where UDP is blocked and over TLS on 443 where only
// HTTPS gets out; without a relay the page says why nothing comes; a share
// started while the hub is down is found once it is back. Every transfer is
// checked byte for byte.
import { after, afterEach, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { randomBytes } from 'node:crypto'
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { HUB_NAME, NatLab, ROUTER_WAN } from '../lab/nat-lab.mjs'
import { NO_CONNECTION_TEXT } from '../../web/download/src/diagnosis.js'
import { peerConnections, relayed } from '../lab/control-pages.mjs'
import { HUB_SETTINGS, openDownloadPage, recordSenderConnections, senderConnections, startProgramInLab } from '../lab/program-in-lab.mjs'
import { pageState, saveFiles } from './support/download_page.mjs'
import { repoRoot } from './support/paths.mjs'
import { waitUntil } from './support/program.mjs'
import { startXvfb } from './support/xvfb.mjs'
import { attachShare, shareUrl, startSharing } from './share_window_support.mjs'

const { texts } = JSON.parse(readFileSync(join(repoRoot, 'src', 'core', 'contract', 'texts.json'), 'utf8'))
const skip = process.getuid?.() !== 0 ? 'the NAT lab needs root' : false

// The relay's leg from a side's own end: udp, tcp or tls (null when direct).
const relayLeg = (pair) => pair.local.type === 'relay' ? pair.local.relayProtocol : null

describe('the program and the download page across NATs', { skip }, () => {
  let lab, x, receiverBrowser, scratch
  const running = []

  before(async () => {
    scratch = mkdtempSync(join(tmpdir(), 'pellvane-nat-lab-'))
    lab = await NatLab.start({ downloadPage: true })
    x = await startXvfb()
    receiverBrowser = await lab.launchChromium('rcv')
  })
  afterEach(async () => {
    for (const end of running.splice(0).reverse()) await end()
  })
  after(async () => {
    await receiverBrowser?.close().catch(() => {})
    await x?.stop()
    await lab?.stop()
    if (scratch) rmSync(scratch, { recursive: true, force: true })
  })

  // The program sharing a new file of `size` random bytes behind a router
  // of kind `sender`: { data, program, page (its share page), link }.
  async function programSharing ({ sender, size = 2 << 20, settings = HUB_SETTINGS }) {
    await lab.setNat('ra', sender)
    const data = randomBytes(size)
    const share = join(mkdtempSync(join(scratch, 'share-')), 'lab.bin')
    writeFileSync(share, data)
    const program = await startProgramInLab(lab, { display: x.display, share, settings, scratch })
    running.push(() => program.stop())
    const page = await attachShare(program, shareUrl(share))
    running.push(() => page.close())
    await recordSenderConnections(page)
    const link = await startSharing(page)
    return { data, program, page, link, share }
  }

  async function receiverOpens (link, receiver) {
    await lab.setNat('rb', receiver)
    const { page, context } = await openDownloadPage(receiverBrowser, link)
    running.push(() => context.close())
    return page
  }

  // Saves what the page received and checks it byte for byte.
  async function receivedWhole (page, data) {
    const files = await saveFiles(page, { timeoutMs: 180000 })
    assert.deepEqual(Object.keys(files), ['lab.bin'])
    assert.ok(files['lab.bin'].equals(data), `received ${files['lab.bin'].length} bytes of ${data.length}, the same: ${files['lab.bin'].equals(data)}`)
  }

  // The pairs the transfer went over, from both ends.
  async function pairs (receiverPage, senderPage) {
    const receiver = (await peerConnections(receiverPage)).filter((p) => p.pair?.bytesReceived > 0).map((p) => p.pair)
    const sender = (await senderConnections(senderPage)).filter((p) => p.pair).map((p) => p.pair)
    assert.equal(receiver.length, 1, `one connection carried the share: ${JSON.stringify(receiver)}`)
    assert.ok(sender.length >= 1, 'the sender connected')
    return { receiver: receiver[0], sender }
  }

  const TRANSFERS = [
    {
      name: 'easy NATs on both sides: directly, no relay',
      sender: 'easy',
      receiver: 'easy',
      check: ({ receiver, sender }) => {
        assert.ok(!relayed(receiver) && sender.every((p) => !relayed(p)), JSON.stringify({ receiver, sender }))
        assert.equal(receiver.remote.address, ROUTER_WAN.ra, 'the program is seen at its router')
      }
    },
    {
      name: 'symmetric NATs on both sides: through TURN over UDP',
      sender: 'symmetric',
      receiver: 'symmetric',
      check: ({ receiver, sender }) => {
        assert.ok(relayed(receiver), JSON.stringify(receiver))
        assert.ok([receiver, ...sender].map(relayLeg).includes('udp'), JSON.stringify({ receiver, sender }))
      }
    },
    {
      name: 'UDP blocked at the receiver: through TURN over TCP',
      sender: 'symmetric',
      receiver: 'symmetric-no-udp',
      check: ({ receiver }) => assert.equal(relayLeg(receiver), 'tcp', JSON.stringify(receiver))
    },
    {
      name: 'only HTTPS out at the receiver: through TURN over TLS on 443',
      sender: 'symmetric',
      receiver: 'https-only',
      check: ({ receiver }) => assert.equal(relayLeg(receiver), 'tls', JSON.stringify(receiver))
    }
  ]
  for (const { name, sender, receiver, check } of TRANSFERS) {
    test(name, { timeout: 300000 }, async () => {
      const share = await programSharing({ sender })
      const page = await receiverOpens(share.link, receiver)
      await receivedWhole(page, share.data)
      check(await pairs(page, share.page))
    })
  }

  test('symmetric NATs and no relay anywhere: the page says no connection can be made and that no relay is set up', { timeout: 300000 }, async () => {
    // A hub without a TURN secret hands out no credentials, and the program is given none.
    await lab.stopHub()
    running.push(async () => {
      await lab.stopHub()
      await lab.startHub()
    })
    await lab.startHub({ turn: { host: HUB_NAME } })
    const { iceServersUrl, ...noRelay } = HUB_SETTINGS
    const share = await programSharing({ sender: 'symmetric', settings: noRelay })
    const page = await receiverOpens(share.link, 'symmetric')
    const state = await waitUntil(async () => {
      const s = await pageState(page)
      return s.status === NO_CONNECTION_TEXT && s
    }, { timeoutMs: 120000, what: 'the page to say why nothing comes' })
    assert.equal(state.progress, 0)
    // It is the NATs that kept them apart: both learnt their outside address and tried.
    const tried = (await peerConnections(page)).filter((p) => p.answered && p.states.includes('checking'))
    assert.ok(tried.length > 0 && tried.every((p) => p.local.includes('srflx') && p.remote.includes('srflx') && !p.states.includes('connected')),
      JSON.stringify(tried))
  })

  test('a share started while the hub is down is found once it is back', { timeout: 300000 }, async () => {
    await lab.stopHub()
    let hubDown = true
    running.push(async () => { if (hubDown) await lab.startHub() })
    const share = await programSharing({ sender: 'easy' })
    const reach = (expected) => waitUntil(async () => (await share.page.evaluate('document.getElementById("reachability").textContent')).startsWith(expected),
      { timeoutMs: 120000, what: `the share to say "${expected}"` })
    await reach(texts.reachNoTracker)
    await lab.startHub()
    hubDown = false
    await reach(`${texts.reachYes}: ${texts.reachTrackerYes}`)
    const page = await receiverOpens(share.link, 'easy')
    await receivedWhole(page, share.data)
  })
})
