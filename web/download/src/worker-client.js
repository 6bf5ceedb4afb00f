// The page's side of the worker: one call, one promise; progress on the way.
/* global __WORKER_FILE__ -- set by the build to the worker's file name */

let worker = null
let nextId = 1
const calls = new Map()

function start () {
  worker = new globalThis.Worker(new URL(`./${__WORKER_FILE__}`, import.meta.url), { type: 'module' })
  worker.onmessage = ({ data }) => {
    const call = calls.get(data.id)
    if (!call) return
    if (data.progress) return call.onProgress?.(data.progress)
    calls.delete(data.id)
    if (data.error) call.reject(Object.assign(new Error(data.error.message), { name: data.error.name }))
    else call.resolve(data.result)
  }
  worker.onerror = (event) => {
    for (const call of calls.values()) call.reject(new Error(event.message || 'The page\'s worker stopped.'))
    calls.clear()
  }
}

export function callWorker (op, args = {}, { transfer = [], onProgress } = {}) {
  if (!worker) start()
  const id = nextId++
  return new Promise((resolve, reject) => {
    calls.set(id, { resolve, reject, onProgress })
    worker.postMessage({ id, op, args }, transfer)
  })
}

export function stopWorker () {
  worker?.terminate()
  worker = null
  for (const call of calls.values()) call.reject(new Error('Storage is closed'))
  calls.clear()
}
