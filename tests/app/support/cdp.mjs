// A minimal DevTools-protocol client: raw commands over one WebSocket per
// target, with awaitable replies and event waiting.
import { WebSocket } from './deps.mjs'

export class CdpSession {
  constructor (socket) {
    this.socket = socket
    this.nextId = 1
    this.pending = new Map()
    this.listeners = new Set()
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
    socket.on('close', () => {
      for (const call of this.pending.values()) call.reject(new Error(`${call.method}: connection closed`))
      this.pending.clear()
    })
  }

  static connect (webSocketUrl) {
    return new Promise((resolve, reject) => {
      const socket = new WebSocket(webSocketUrl, { perMessageDeflate: false, maxPayload: 2 ** 31 })
      socket.once('open', () => resolve(new CdpSession(socket)))
      socket.once('error', reject)
    })
  }

  send (method, params = {}) {
    const id = this.nextId++
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject, method })
      this.socket.send(JSON.stringify({ id, method, params }))
    })
  }

  // Resolves with the first event of `method` that satisfies `predicate`.
  waitFor (method, predicate = () => true, timeoutMs = 30000) {
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.listeners.delete(listener)
        reject(new Error(`timed out waiting for ${method}`))
      }, timeoutMs)
      const listener = (message) => {
        if (message.method === method && predicate(message.params)) {
          clearTimeout(timer)
          this.listeners.delete(listener)
          resolve(message.params)
        }
      }
      this.listeners.add(listener)
    })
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

  close () {
    this.socket.close()
  }
}
