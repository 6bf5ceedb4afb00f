// The desktop shell's web engine is Chromium 102. WebTorrent 3 calls a few
// newer built-ins (Uint8Array hex/base64 helpers, async iteration of
// ReadableStream when seeding a File, AbortSignal.timeout); this module adds
// them only where they are missing. It must be imported before the engine runs.

const define = (target, name, value) => {
  Object.defineProperty(target, name, { value, writable: true, configurable: true, enumerable: false })
}

const HEX = Array.from({ length: 256 }, (_, i) => i.toString(16).padStart(2, '0'))

function checkUint8Array (value) {
  if (!(value instanceof Uint8Array)) throw new TypeError('Receiver must be a Uint8Array')
}

function bytesToBinaryString (bytes) {
  let out = ''
  for (let i = 0; i < bytes.length; i += 0x8000) {
    out += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000))
  }
  return out
}

if (typeof Uint8Array.prototype.toHex !== 'function') {
  define(Uint8Array.prototype, 'toHex', function toHex () {
    checkUint8Array(this)
    let out = ''
    for (let i = 0; i < this.length; i++) out += HEX[this[i]]
    return out
  })
}

if (typeof Uint8Array.fromHex !== 'function') {
  define(Uint8Array, 'fromHex', function fromHex (text) {
    if (typeof text !== 'string') throw new TypeError('fromHex expects a string')
    if (text.length % 2 !== 0 || /[^0-9a-fA-F]/.test(text)) throw new SyntaxError('Invalid hexadecimal string')
    const out = new Uint8Array(text.length / 2)
    for (let i = 0; i < out.length; i++) out[i] = parseInt(text.substr(i * 2, 2), 16)
    return out
  })
}

if (typeof Uint8Array.prototype.toBase64 !== 'function') {
  define(Uint8Array.prototype, 'toBase64', function toBase64 (options) {
    checkUint8Array(this)
    let out = btoa(bytesToBinaryString(this))
    if (options && options.alphabet === 'base64url') out = out.replace(/\+/g, '-').replace(/\//g, '_')
    if (options && options.omitPadding) out = out.replace(/=+$/, '')
    return out
  })
}

if (typeof Uint8Array.fromBase64 !== 'function') {
  define(Uint8Array, 'fromBase64', function fromBase64 (text, options) {
    if (typeof text !== 'string') throw new TypeError('fromBase64 expects a string')
    if (options && options.alphabet === 'base64url') {
      if (/[+/]/.test(text)) throw new SyntaxError('Invalid base64url string')
      text = text.replace(/-/g, '+').replace(/_/g, '/')
    } else if (/[-_]/.test(text)) {
      throw new SyntaxError('Invalid base64 string')
    }
    let binary
    try {
      binary = atob(text)
    } catch {
      throw new SyntaxError('Invalid base64 string')
    }
    const out = new Uint8Array(binary.length)
    for (let i = 0; i < binary.length; i++) out[i] = binary.charCodeAt(i)
    return out
  })
}

if (typeof ReadableStream === 'function' && typeof ReadableStream.prototype[Symbol.asyncIterator] !== 'function') {
  const values = function values (options) {
    const preventCancel = Boolean(options && options.preventCancel)
    const reader = this.getReader()
    let finished = false
    const finish = () => {
      if (!finished) {
        finished = true
        reader.releaseLock()
      }
    }
    return {
      async next () {
        if (finished) return { value: undefined, done: true }
        let result
        try {
          result = await reader.read()
        } catch (err) {
          finish()
          throw err
        }
        if (result.done) finish()
        return result
      },
      async return (value) {
        if (!finished) {
          const cancelled = preventCancel ? null : reader.cancel(value)
          finish()
          if (cancelled) await cancelled
        }
        return { value, done: true }
      },
      [Symbol.asyncIterator] () { return this }
    }
  }
  define(ReadableStream.prototype, 'values', values)
  define(ReadableStream.prototype, Symbol.asyncIterator, values)
}

if (typeof AbortSignal === 'function' && typeof AbortSignal.timeout !== 'function') {
  define(AbortSignal, 'timeout', function timeout (ms) {
    const controller = new AbortController()
    setTimeout(() => controller.abort(new DOMException('The operation timed out.', 'TimeoutError')), ms)
    return controller.signal
  })
}
