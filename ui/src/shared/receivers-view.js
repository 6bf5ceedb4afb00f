// The receivers list under the share view: a summary line, then one row per
// receiver connection. Rendered from the model's snapshot at most twice a
// second; only what changed is written to the page.
import { texts } from './contract.js'

const fill = (pattern, values) => pattern.replace(/\{(\w+)\}/g, (_, name) => values[name])
const KINDS = { direct: texts.receiverDirect, local: texts.receiverLocalNetwork, relayed: texts.receiverRelayed }
const UNITS = ['B', 'KB', 'MB', 'GB', 'TB']
export const RENDER_INTERVAL_MS = 500

export function formatBytes (bytes) {
  let value = Math.max(0, bytes || 0)
  let unit = 0
  while (value >= 1000 && unit < UNITS.length - 1) {
    value /= 1000
    unit++
  }
  const digits = unit === 0 || value >= 100 ? 0 : 1
  return `${value.toFixed(digits)} ${UNITS[unit]}`
}

export const formatSpeed = (bytesPerSecond) => `${formatBytes(bytesPerSecond)}/s`

export function summaryText ({ now, finished, sent, speed }) {
  return fill(texts.receiversSummary, { count: now, finished, sent: formatBytes(sent), speed: formatSpeed(speed) })
}

export function stateText ({ percent, done, left }) {
  if (done) return texts.receiverDone
  if (left) return fill(texts.receiverLeft, { percent })
  return fill(texts.receiverPercent, { percent })
}

export function trafficText ({ speed, sent }) {
  return fill(texts.receiverTraffic, { speed: formatSpeed(speed), sent: formatBytes(sent) })
}

function set (el, key, value, cache) {
  if (cache[key] === value) return
  cache[key] = value
  el.textContent = value
}

function newItem (listEl) {
  const li = document.createElement('li')
  li.className = 'receiver'
  const part = (parent, tag, className) => {
    const el = document.createElement(tag)
    el.className = className
    parent.append(el)
    return el
  }
  const head = part(li, 'div', 'receiver-head')
  const name = part(head, 'span', 'receiver-name')
  const kind = part(head, 'span', 'receiver-kind')
  const line = part(li, 'div', 'receiver-progress')
  const bar = part(line, 'progress', 'receiver-bar')
  bar.max = 100
  const state = part(line, 'span', 'receiver-state')
  const traffic = part(li, 'div', 'receiver-traffic')
  listEl.append(li)
  return { li, name, kind, bar, state, traffic, cache: {} }
}

// model: a Receivers; els: { viewEl, summaryEl, listEl }; onTick runs before
// each render. Returns stop(), which renders once more and leaves that in place.
export function showReceivers (model, { viewEl, summaryEl, listEl }, { onTick = () => {} } = {}) {
  const items = new Map()
  const summaryCache = {}
  const render = () => {
    const { summary, rows } = model.snapshot()
    set(summaryEl, 'text', summaryText(summary), summaryCache)
    for (const row of rows) {
      let item = items.get(row.id)
      if (!item) {
        item = newItem(listEl)
        items.set(row.id, item)
      }
      set(item.name, 'name', row.name, item.cache)
      set(item.kind, 'kind', KINDS[row.kind] ?? '', item.cache)
      set(item.state, 'state', stateText(row), item.cache)
      set(item.traffic, 'traffic', trafficText(row), item.cache)
      if (item.cache.percent !== row.percent) {
        item.cache.percent = row.percent
        item.bar.value = row.done ? 100 : row.percent
      }
      const className = row.done ? 'receiver done' : row.left ? 'receiver left' : 'receiver'
      if (item.cache.className !== className) {
        item.cache.className = className
        item.li.className = className
      }
    }
  }
  viewEl.hidden = false
  render()
  const timer = setInterval(() => {
    onTick()
    render()
  }, RENDER_INTERVAL_MS)
  return () => {
    clearInterval(timer)
    render()
  }
}
