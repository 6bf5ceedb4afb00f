// The download page carries its content policy in its first <meta> element
// (written once, in web/download/src/index.html). The hub serves that same
// policy, in the page and as a header, widened only by the sources its own
// network settings need the page to reach.

const META_RE = /<meta\s+http-equiv="Content-Security-Policy"\s+content="([^"]*)"\s*\/?>/i

export function pagePolicy (html) {
  const m = META_RE.exec(html)
  if (!m) throw new Error('the download page has no Content-Security-Policy <meta> element')
  return m[1]
}

export function withPolicy (html, policy) {
  return html.replace(META_RE, (whole, old) => whole.replace(old, policy))
}

function directives (policy) {
  return policy.split(';').map((d) => d.trim()).filter(Boolean).map((d) => d.split(/\s+/))
}

// Whether a source list lets the page connect to `url`, read narrowly: a
// source the check does not understand counts as not allowing it, so the
// worst case is a redundant source, never a missing one.
export function allows (sources, url, selfOrigin) {
  const u = new URL(url)
  for (const s of sources) {
    if (s === "'none'") continue
    if (s === '*' && /^(https?|wss?):$/.test(u.protocol)) return true
    if (s === "'self'" && u.origin === selfOrigin) return true
    if (/^[a-z][a-z0-9+.-]*:$/i.test(s)) {
      const scheme = s.toLowerCase()
      if (scheme === u.protocol) return true
      if ((scheme === 'http:' && u.protocol === 'https:') || (scheme === 'ws:' && u.protocol === 'wss:')) return true
      continue
    }
    if (/^(https?|wss?):\/\/[^/]+$/i.test(s) && s.toLowerCase() === u.origin) return true
  }
  return false
}

// The page's policy with connect-src widened to each address in `urls`
// it would not reach yet (when there is no connect-src, default-src rules).
export function widenConnect (policy, urls, selfOrigin) {
  const list = directives(policy)
  let connect = list.find(([name]) => name.toLowerCase() === 'connect-src')
  if (!connect) {
    const fallback = list.find(([name]) => name.toLowerCase() === 'default-src')
    connect = ['connect-src', ...(fallback ? fallback.slice(1) : ['*'])]
    list.push(connect)
  }
  const sources = connect.slice(1)
  for (const url of urls) {
    if (allows(sources, url, selfOrigin)) continue
    const origin = new URL(url).origin
    if (connect[1] === "'none'") connect.splice(1, 1)
    connect.push(origin)
    sources.push(origin)
  }
  return list.map((d) => d.join(' ')).join('; ')
}
