// What a test of live shares needs around the program: a display, a tracker,
// the download page served on loopback, and the program with its main page
// loaded, WebRTC allowed over loopback. What started is stopped again if a
// later part fails to start.
import { join } from 'node:path'
import { repoRoot } from './paths.mjs'
import { Program } from './program.mjs'
import { startStaticServer, startTracker } from './servers.mjs'
import { startXvfb } from './xvfb.mjs'

export async function startSharingStage () {
  const stage = {
    // A test that replaces the tracker sets stage.tracker, so that stop ends the one running.
    async stop () {
      await stage.program?.stop()
      await stage.download?.stop()
      await stage.tracker?.stop()
      await stage.x?.stop()
    }
  }
  try {
    stage.x = await startXvfb()
    stage.tracker = await startTracker()
    stage.download = await startStaticServer(join(repoRoot, 'web', 'download', 'dist'))
    stage.program = await Program.start({
      display: stage.x.display,
      env: { QTWEBENGINE_CHROMIUM_FLAGS: '--allow-loopback-in-peer-connection' }
    })
    await stage.program.waitForPage('pellvane://app/index.html')
  } catch (err) {
    await stage.stop()
    throw err
  }
  return stage
}
