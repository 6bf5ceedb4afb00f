// The Qt the program is built with: ctest passes it (PELLVANE_QT_VERSION);
// a test run by hand asks pkg-config.
import { execFileSync } from 'node:child_process'

const version = process.env.PELLVANE_QT_VERSION ||
  execFileSync('pkg-config', ['--modversion', 'Qt6Core'], { encoding: 'utf8' }).trim()
const [major, minor] = version.split('.').map(Number)

export const qtVersion = version

export function qtAtLeast (wantMajor, wantMinor) {
  return major > wantMajor || (major === wantMajor && minor >= wantMinor)
}

// From Qt 6.6 a custom scheme's reply can carry response headers: the pages'
// content policy goes as a real header there too, before only as a <meta>
// element.
export const policyAsHeader = qtAtLeast(6, 6)
