// The program with a share window for `path`, announcing to the local tracker
// only: what every measurement of the real program starts from.
import { Program } from '../../tests/program/support/program.mjs'
import { LOCAL_WEBRTC_FLAGS, attachShare, shareUrl, useLocalTracker } from '../../tests/program/share_window_support.mjs'

export async function programSharing ({ display, executable, path, trackerUrl }) {
  const program = await Program.start({
    display,
    program: executable,
    args: ['--share', path],
    env: { QTWEBENGINE_CHROMIUM_FLAGS: LOCAL_WEBRTC_FLAGS }
  })
  try {
    await program.waitForPage('pellvane://app/index.html')
    const page = await attachShare(program, shareUrl(path))
    await useLocalTracker(page, trackerUrl)
    return { program, page }
  } catch (err) {
    await program.stop()
    throw err
  }
}
