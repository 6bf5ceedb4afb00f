// A minimal DevTools-protocol client: raw commands over one WebSocket per
// target, with awaitable replies and event waiting.
import { WebSocket } from './deps.mjs'

// Errors that mean the target (page, window or program) went away before its
// answer came back, rather than the command failing.
const TARGET_GONE = /: (connection closed|Inspected target navigated or closed|Target closed|Execution context was destroyed|Cannot find context with specified id)/

export function isTargetGone (err) {
  return TARGET_GONE.test(err?.message ?? '')
}

export class CdpSession {
  constructor (socket) {
    this.socket = socket
    this.nextId = 1
    this.pending = new Map()
    this.listeners = new Set()
    this.closed = false
    socket.on('message', (data) => {
      const message = JSON.parse(data.toString())
      if (message.id !== undefined) {
        const call = this.pending.get(message.id)
        if (!call) return
        this.pending.delete(message.id)
        if (message.error) call.reject(new Error(`${call.method}: ${message.error.message}`))
        else call.resolve(message.result)
      } else {
        for (const listener of [...this.listeners]) listener(message)
      }
    })
    // A socket error is always followed by 'close', which settles everything.
    socket.on('error', () => {})
    socket.on('close', () => {
      this.closed = true
      for (const call of this.pending.values()) call.reject(new Error(`${call.method}: connection closed`))
      this.pending.clear()
      for (const listener of [...this.listeners]) listener({ closed: true })
    })
  }

  static connect (webSocketUrl) {
    return new Promise((resolve, reject) => {
      const socket = new WebSocket(webSocketUrl, { perMessageDeflate: false, maxPayload: 2 ** 31, handshakeTimeout: 30000 })
      socket.once('open', () => resolve(new CdpSession(socket)))
      socket.once('error', reject)
    })
  }

  send (method, params = {}) {
    const id = this.nextId++
    return new Promise((resolve, reject) => {
      // A message sent on a closed socket is dropped without a word: it
      // would never be answered.
      if (this.closed || this.socket.readyState !== WebSocket.OPEN) {
        reject(new Error(`${method}: connection closed`))
        return
      }
      this.pending.set(id, { resolve, reject, method })
      this.socket.send(JSON.stringify({ id, method, params }), (err) => {
        if (err && this.pending.delete(id)) reject(new Error(`${method}: connection closed (${err.message})`))
      })
    })
  }

  // Resolves with the first event of `method` that satisfies `predicate`;
  // fails at once when the connection closes.
  waitFor (method, predicate = () => true, timeoutMs = 60000) {
    return new Promise((resolve, reject) => {
      const finish = (settle, value) => {
        clearTimeout(timer)
        this.listeners.delete(listener)
        settle(value)
      }
      const timer = setTimeout(() => finish(reject, new Error(`timed out waiting for ${method}`)), timeoutMs)
      const listener = (message) => {
        if (message.closed) finish(reject, new Error(`${method}: connection closed`))
        else if (message.method === method && predicate(message.params)) finish(resolve, message.params)
      }
      if (this.closed) finish(reject, new Error(`${method}: connection closed`))
      else this.listeners.add(listener)
    })
  }

  // Calls `listener` with the params of every event of `method` until the
  // answered function is called.
  on (method, listener) {
    const onMessage = (message) => { if (message.method === method) listener(message.params) }
    this.listeners.add(onMessage)
    return () => this.listeners.delete(onMessage)
  }

  // Evaluates an expression in the page (promises awaited) and returns its value.
  async evaluate (expression, { timeoutMs = 60000 } = {}) {
    const result = await this.send('Runtime.evaluate', {
      expression,
      awaitPromise: true,
      returnByValue: true,
      timeout: timeoutMs
    })
    if (result.exceptionDetails) {
      const details = result.exceptionDetails
      const text = details.exception?.description ?? details.exception?.value ?? details.text
      throw new Error(`evaluate failed: ${typeof text === 'string' ? text : JSON.stringify(text)}`)
    }
    return result.result.value
  }

  // Evaluates an expression that ends this page: it closes the window, ends
  // or restarts the program. The target may be gone before DevTools answers,
  // so a lost answer counts as sent ({ answered: false }); the caller then
  // waits for the real proof (the window gone, the exit status). An exception
  // thrown by the expression itself is still a failure.
  async evaluateEnding (expression) {
    try {
      return { answered: true, value: await this.evaluate(expression) }
    } catch (err) {
      if (isTargetGone(err)) return { answered: false }
      throw err
    }
  }

  close () {
    this.socket.close()
  }
}
