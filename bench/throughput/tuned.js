// The pages' own engine settings on the plain page, applied on demand: the
// plain seeder with them beside the plain seeder without.
import { keepChannelsFull } from '../../ui/src/shared/channel-buffer.js'

window.useTunedEngine = () => {
  let client
  Object.defineProperty(window, 'benchClient', {
    configurable: true,
    get: () => client,
    set (c) { client = c; c.on('add', keepChannelsFull) }
  })
}
