// Installs window.pellvane (invoke, listen, closeWindow) in the shell's own
// pages, before any page script runs. It runs inside the same function as
// Qt's qwebchannel.js, so neither leaves a global of its own behind. A
// document from any other origin gets nothing here, not even the channel's
// raw transport, and the shell refuses its calls anyway.
'use strict'
if (window.location.protocol !== 'pellvane:' || window.location.host !== 'app') {
  // Qt puts its transport in every document of the page, possibly after this
  // ran: take it away, and leave it no place to arrive at later.
  const qt = window.qt
  if (qt !== null && typeof qt === 'object') {
    try { delete qt.webChannelTransport } catch {}
  }
  try {
    Object.defineProperty(window, 'qt', { value: Object.freeze({}), enumerable: false, configurable: false, writable: false })
  } catch {}
  return
}

const pending = new Map() // id -> { resolve, reject, onMessage }
const listeners = new Map() // event name -> Set of handlers
let nextId = 1

// This document's own name. The shell sends replies, messages and events for
// the document that showed when it was asked; after a reload, those still on
// their way belong to the one before and must not be taken for this one's.
const documentName = Array.from(crypto.getRandomValues(new Uint8Array(16)),
  (byte) => byte.toString(16).padStart(2, '0')).join('')

// Results too large for the channel are parked by the shell under a one-time
// token and loaded from the origin (fetch cannot load a custom scheme here).
function loadParked (token) {
  return new Promise((resolve, reject) => {
    const request = new XMLHttpRequest()
    request.open('GET', '/.pellvane-result/' + encodeURIComponent(token))
    request.responseType = 'text'
    request.onload = () => (request.status === 200 || request.status === 0)
      ? resolve(request.responseText)
      : reject(new Error('status ' + request.status))
    request.onerror = () => reject(new Error('network error'))
    request.send()
  })
}

function settle (call, reply) {
  if (!reply.ok) {
    call.reject(reply.error)
    return
  }
  const parked = reply.deferred || []
  if (parked.length === 0) {
    call.resolve(reply.value)
    return
  }
  Promise.all(parked.map((p) => loadParked(p.token).then((text) => { reply.value[p.member] = text })))
    .then(() => call.resolve(reply.value),
      (err) => call.reject('The result could not be loaded: ' + err.message))
}

function onReply (text) {
  const reply = JSON.parse(text)
  if (reply.document !== documentName) return
  const call = pending.get(reply.id)
  if (!call) return
  pending.delete(reply.id)
  settle(call, reply)
}

function onMessage (text) {
  const { document: addressee, id, message } = JSON.parse(text)
  if (addressee !== documentName) return
  const call = pending.get(id)
  if (call && call.onMessage) {
    try { call.onMessage(message) } catch (err) { setTimeout(() => { throw err }) }
  }
}

function onEvent (text) {
  const { document: addressee, event, payload } = JSON.parse(text)
  if (addressee !== documentName) return
  const handlers = listeners.get(event)
  if (!handlers) return
  for (const handler of [...handlers]) {
    try {
      handler(payload)
    } catch (err) {
      setTimeout(() => { throw err })
    }
  }
}

// In a new page process Qt may install its transport after this script ran
// (the world id arrives by IPC): window.pellvane exists at once, and calls
// wait for the transport.
function transport () {
  return new Promise((resolve, reject) => {
    const started = Date.now()
    const look = () => {
      const found = window.qt && window.qt.webChannelTransport
      if (found) resolve(found)
      else if (Date.now() - started > 30000) reject('The shell bridge is not available.')
      else setTimeout(look, 5)
    }
    look()
  })
}

const ready = transport().then((found) => new Promise((resolve) => {
  // eslint-disable-next-line no-new
  new QWebChannel(found, (channel) => {
    const bridge = channel.objects.pellvaneBridge
    bridge.reply.connect(onReply)
    bridge.message.connect(onMessage)
    bridge.event.connect(onEvent)
    // Before any call: the shell learns which document it now talks to.
    bridge.attach(documentName)
    resolve(bridge)
  })
}))
ready.catch(() => {})

function invoke (command, args, onMessage) {
  let argsJson
  try {
    argsJson = JSON.stringify(args === undefined ? {} : args)
  } catch (err) {
    return Promise.reject(String(err && err.message ? err.message : err))
  }
  return ready.then((bridge) => new Promise((resolve, reject) => {
    const id = nextId++
    pending.set(id, { resolve, reject, onMessage: typeof onMessage === 'function' ? onMessage : null })
    bridge.call(id, String(command), argsJson === undefined ? 'null' : argsJson)
  }))
}

function listen (event, handler) {
  const name = String(event)
  if (!listeners.has(name)) listeners.set(name, new Set())
  // Each subscription is its own, even for the same handler twice.
  const entry = (e) => handler(e)
  listeners.get(name).add(entry)
  return () => {
    const handlers = listeners.get(name)
    if (handlers) handlers.delete(entry)
  }
}

function closeWindow () {
  return invoke('window_close', {}).then(() => undefined)
}

Object.defineProperty(window, 'pellvane', {
  value: Object.freeze({ invoke, listen, closeWindow }),
  enumerable: false,
  configurable: false,
  writable: false
})
