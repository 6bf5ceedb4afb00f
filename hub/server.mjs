#!/usr/bin/env node
// Starts the hub: node server.mjs [--config /etc/pellvane-hub/config.json]
import { createHub, jsonLogger } from './lib/hub.mjs'
import { loadConfig } from './lib/config.mjs'

const log = jsonLogger()

async function main () {
  const i = process.argv.indexOf('--config')
  const { config, secret } = await loadConfig({ file: i > 0 ? process.argv[i + 1] : null })
  const hub = await createHub({ config, secret, log })
  const address = await hub.listen()
  log('info', 'hub listening', {
    address: address.address,
    port: address.port,
    tls: !config.plainHttp,
    publicOrigin: config.publicOrigin,
    pageDir: config.pageDir,
    turn: secret ? 'credentials minted' : 'off',
    turnTlsSplit: config.turnTlsSplit?.serverName ?? null
  })
  process.on('SIGHUP', () => {
    hub.reload().then(() => log('info', 'reloaded the certificate and the page'),
      (err) => log('error', 'reload failed, keeping the old ones', { reason: err.message }))
  })
  for (const signal of ['SIGTERM', 'SIGINT']) {
    process.once(signal, () => {
      log('info', 'stopping', { signal })
      hub.close().then(() => process.exit(0))
    })
  }
}

main().catch((err) => {
  log('error', 'hub failed to start', { reason: err.message })
  process.exit(1)
})
