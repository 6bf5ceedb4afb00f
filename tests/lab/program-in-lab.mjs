// The real program as the sender in the NAT lab: started in the sender's
// namespace under the test's Xvfb, its network.json pointing at the lab's
// hub, its DevTools port brought out to the test; and receivers on the
// download page the hub serves, in a browser behind the other router.
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { HUB_ORIGIN } from './nat-lab.mjs'
import { STUN_ONLY, TRACKER, recordPeerConnections } from './control-pages.mjs'
import { Program, waitUntil } from '../program/support/program.mjs'
import { programPath } from '../program/support/paths.mjs'

// The user's network.json for a hub: its tracker, its STUN server and where
// TURN credentials come from.
export const HUB_SETTINGS = { downloadPage: `${HUB_ORIGIN}/`, trackers: [TRACKER], iceServers: STUN_ONLY, iceServersUrl: `${HUB_ORIGIN}/ice` }

// Starts the program in `host` sharing `share`, with `settings` as its
// network.json; sessions live under `scratch`.
export async function startProgramInLab (lab, { display, share, settings = HUB_SETTINGS, scratch, host = 'snd' }) {
  const runtimeDir = mkdtempSync(join(scratch, 'run-'))
  mkdirSync(join(runtimeDir, 'config', 'pellvane'), { recursive: true })
  writeFileSync(join(runtimeDir, 'config', 'pellvane', 'network.json'), JSON.stringify(settings))
  const program = await Program.start({
    display,
    program: await lab.enterScript(host),
    args: [programPath, '--share', share],
    runtimeDir,
    // The hub's certificate is the lab's own.
    env: { QTWEBENGINE_CHROMIUM_FLAGS: '--ignore-certificate-errors' }
  })
  try {
    await lab.forward(host, program.debugPort)
  } catch (err) {
    await program.stop()
    throw err
  }
  return program
}

// Opens a share link in a new context of `browser`, every peer connection
// of the page recorded (control-pages.mjs).
export async function openDownloadPage (browser, link) {
  const context = await browser.newContext({ acceptDownloads: true })
  await context.addInitScript(recordPeerConnections)
  const page = await context.newPage()
  await page.goto(link)
  return { context, page }
}

// Reloads a share page (driven over DevTools, before it starts sharing)
// with its peer connections recorded as the receivers' are: the sender ends
// a connection once the receiver has it all, and its candidate pair with it.
export async function recordSenderConnections (session) {
  await session.send('Page.enable')
  await session.send('Page.addScriptToEvaluateOnNewDocument', { source: `(${recordPeerConnections})()` })
  const loaded = session.waitFor('Page.loadEventFired')
  await session.send('Page.reload')
  await loaded
  await waitUntil(() => session.evaluate(`typeof window.__peerConnections === 'function' && document.readyState === 'complete' &&
    !document.getElementById('optionsView').hidden`), { what: 'the reloaded share page' })
}

export function senderConnections (session) {
  return session.evaluate('window.__peerConnections()')
}
