// A 300 MB file read through the bridge arrives intact: the result is far
// beyond what one WebChannel message carries, so the bridge hands it over
// outside the channel, with the page-facing contract unchanged.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { createHash, randomBytes } from 'node:crypto'
import { closeSync, mkdtempSync, openSync, rmSync, writeSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { Program } from './support/program.mjs'
import { startXvfb } from './support/xvfb.mjs'

const SIZE = 300 * 1024 * 1024
const scratch = mkdtempSync(join(tmpdir(), 'pellvane-large-read-'))
const file = join(scratch, 'large.bin')

// Random chunks, hashed as Base64 text the way the page will see them.
function writeLargeFile () {
  const hash = createHash('sha256')
  const fd = openSync(file, 'w')
  const chunk = 3 * 1024 * 1024 // a multiple of 3: chunk Base64 texts concatenate
  let carry = Buffer.alloc(0)
  try {
    for (let written = 0; written < SIZE; written += chunk) {
      const bytes = randomBytes(Math.min(chunk, SIZE - written))
      writeSync(fd, bytes)
      carry = bytes
      hash.update(bytes.toString('base64'))
    }
  } finally {
    closeSync(fd)
  }
  return { base64Sha256: hash.digest('hex'), base64Length: Math.ceil(SIZE / 3) * 4, tail: carry.subarray(-16).toString('hex') }
}

let x, program, expected

before(async () => {
  expected = writeLargeFile()
  x = await startXvfb()
  // The command line grants the file (and opens its share window).
  program = await Program.start({ display: x.display, args: ['--share', file] })
})

after(async () => {
  await program?.stop()
  await x?.stop()
  rmSync(scratch, { recursive: true, force: true })
})

test('read_file_as_base64 of a 300 MB file arrives intact', async () => {
  const page = await program.attach('pellvane://app/index.html')
  try {
    const result = await page.evaluate(`(async () => {
      const started = performance.now()
      const { data, name } = await window.pellvane.invoke('read_file_as_base64', { path: ${JSON.stringify(file)} })
      const arrived = performance.now()
      const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(data))
      const hex = [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join('')
      const tail = atob(data.slice(-24)).slice(-16)
      return {
        name, length: data.length, sha256: hex, ms: Math.round(arrived - started),
        tail: [...tail].map((c) => c.charCodeAt(0).toString(16).padStart(2, '0')).join('')
      }
    })()`, { timeoutMs: 300000 })
    assert.equal(result.name, 'large.bin')
    assert.equal(result.length, expected.base64Length)
    assert.equal(result.tail, expected.tail)
    assert.equal(result.sha256, expected.base64Sha256)
    console.log(`300 MB read through the bridge in ${result.ms} ms`)
    // The one-time result is gone once taken: the shell holds nothing more.
    const again = await page.evaluate(`new Promise((resolve) => {
      const r = new XMLHttpRequest()
      r.open('GET', '/.pellvane-result/00000000000000000000000000000000')
      r.onload = () => resolve(r.status)
      r.onerror = () => resolve('refused')
      r.send()
    })`)
    assert.equal(again, 'refused')
  } finally {
    page.close()
  }
})
