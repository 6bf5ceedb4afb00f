// A private X server per test file: Xvfb on the first free display number.
import { spawn } from 'node:child_process'
import { existsSync } from 'node:fs'
import { setTimeout as sleep } from 'node:timers/promises'

function displayTaken (n) {
  return existsSync(`/tmp/.X${n}-lock`) || existsSync(`/tmp/.X11-unix/X${n}`)
}

export async function startXvfb ({ width = 1280, height = 1024 } = {}) {
  for (let attempt = 0; attempt < 20; attempt++) {
    const start = 100 + Math.floor(Math.random() * 800)
    let n = start
    while (displayTaken(n)) n++
    const child = spawn('Xvfb', [`:${n}`, '-nolisten', 'tcp', '-screen', '0', `${width}x${height}x24`], {
      stdio: ['ignore', 'ignore', 'pipe']
    })
    let stderr = ''
    child.stderr.on('data', (d) => { stderr += d })
    let exited = false
    child.once('exit', () => { exited = true })
    // eslint-disable-next-line no-unmodified-loop-condition -- set by the exit listener while the loop waits
    for (let i = 0; i < 100 && !exited; i++) {
      if (existsSync(`/tmp/.X11-unix/X${n}`)) {
        return {
          display: `:${n}`,
          async stop () {
            if (exited) return
            child.kill('SIGTERM')
            await new Promise((resolve) => child.once('exit', resolve))
          }
        }
      }
      await sleep(50)
    }
    child.kill('SIGKILL')
    if (!/already active|server already running/i.test(stderr)) {
      throw new Error(`Xvfb did not start: ${stderr}`)
    }
  }
  throw new Error('no free X display')
}
