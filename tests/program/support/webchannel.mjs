// Page-side snippet that speaks Qt's WebChannel protocol by hand over
// qt.webChannelTransport, the way a hostile page could without the shell's
// bootstrap: it calls the bridge's `call` and collects what `reply` says.
// Evaluates to a promise of the parsed replies, one per call, in order.
export function rawBridgeCalls (calls, { timeoutMs = 5000 } = {}) {
  return `new Promise((resolve) => {
    const calls = ${JSON.stringify(calls)}
    const transport = window.qt && window.qt.webChannelTransport
    if (!transport) { resolve({ transport: false }); return }
    const replies = []
    let bridge
    const send = (message) => transport.send(JSON.stringify(message))
    const timer = setTimeout(() => resolve({ transport: true, replies, timedOut: true }), ${timeoutMs})
    transport.onmessage = (event) => {
      const message = typeof event.data === 'string' ? JSON.parse(event.data) : event.data
      if (message.type === 10 && message.id === 'init') {
        bridge = message.data.pellvaneBridge
        const index = (list, name) => list.find(([n]) => n === name)[1]
        send({ type: 7, object: 'pellvaneBridge', signal: index(bridge.signals, 'reply') })
        calls.forEach(([operation, args], i) => send({
          type: 6, object: 'pellvaneBridge', method: index(bridge.methods, 'call'),
          args: [1000 + i, operation, JSON.stringify(args)], id: 'call' + i
        }))
        send({ type: 4 })
      } else if (message.type === 1 && message.object === 'pellvaneBridge') {
        replies.push(JSON.parse(message.args[0]))
        send({ type: 4 })
        if (replies.length === calls.length) {
          clearTimeout(timer)
          resolve({ transport: true, replies })
        }
      }
    }
    send({ type: 3, id: 'init' })
  })`
}
