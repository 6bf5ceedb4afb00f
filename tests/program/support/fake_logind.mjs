// A private system bus with a stand-in logind on it (tests/data/logind/
// fake_logind.py): the program reaches it through DBUS_SYSTEM_BUS_ADDRESS.
// `events` holds every lock taken ({ event: 'inhibit', id, what, who, why,
// mode }) and let go ({ event: 'released', id }), in order, each with `at`
// (Date.now() when it was read); tell('wake') makes logind say the computer woke.
import { spawn } from 'node:child_process'
import { join } from 'node:path'
import { repoRoot } from './paths.mjs'
import { waitUntil } from './program.mjs'

export async function startFakeLogind () {
  const child = spawn('/usr/bin/python3', [join(repoRoot, 'tests', 'data', 'logind', 'fake_logind.py')], {
    stdio: ['pipe', 'pipe', 'pipe']
  })
  const events = []
  let stderr = ''
  let pending = ''
  child.stderr.on('data', (d) => { stderr += d })
  child.stdout.on('data', (d) => {
    pending += d
    let end
    while ((end = pending.indexOf('\n')) >= 0) {
      events.push({ ...JSON.parse(pending.slice(0, end)), at: Date.now() })
      pending = pending.slice(end + 1)
    }
  })
  const exited = new Promise((resolve) => child.once('exit', resolve))
  const logind = {
    events,
    locks: () => events.filter((e) => e.event === 'inhibit'),
    // The locks taken and not let go.
    held: () => logind.locks().filter((lock) => !events.some((e) => e.event === 'released' && e.id === lock.id)),
    tell: (line) => child.stdin.write(line + '\n'),
    stop: async () => {
      child.stdin.end()
      await exited
    }
  }
  try {
    const bus = await waitUntil(() => events.find((e) => e.event === 'bus'), { what: `the stand-in logind (${stderr})` })
    logind.address = bus.address
  } catch (err) {
    child.kill()
    throw err
  }
  return logind
}
