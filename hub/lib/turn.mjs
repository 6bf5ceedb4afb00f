// Short-lived TURN credentials in the TURN REST scheme that coturn checks
// with use-auth-secret: the user name carries its own expiry, the password is
// the HMAC of the user name under the secret both sides share.
import { createHmac } from 'node:crypto'

export const TURN_USER = 'pellvane'

export function mintCredential (secret, ttlSeconds, nowMs = Date.now()) {
  const expires = Math.floor(nowMs / 1000) + ttlSeconds
  const username = `${expires}:${TURN_USER}`
  const credential = createHmac('sha1', secret).update(username).digest('base64')
  return { username, credential, expires }
}

// The relay addresses a browser is given. Plain TURN over UDP and TCP on the
// STUN port, TURN over TLS on 443 (through the hub's own port when the TURN
// name shares it) so that it passes firewalls that only let HTTPS out.
export function turnUrls ({ host, port = 3478, tlsHost = host, tlsPort = 443 }) {
  const h = bracket(host)
  return [
    `turn:${h}:${port}?transport=udp`,
    `turn:${h}:${port}?transport=tcp`,
    ...(tlsHost ? [`turns:${bracket(tlsHost)}:${tlsPort}?transport=tcp`] : [])
  ]
}

export function stunUrls ({ host, port = 3478 }) {
  return [`stun:${bracket(host)}:${port}`]
}

function bracket (host) {
  return host.includes(':') && !host.startsWith('[') ? `[${host}]` : host
}
