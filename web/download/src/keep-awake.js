// While a download runs: the screen stays on where the browser can hold a
// wake lock (it lets go whenever the tab is hidden, so it is taken again on
// return), and closing the tab asks first.
export function keepAwake (scope = globalThis) {
  let on = false
  let sentinel = null
  let asking = false

  const acquire = async () => {
    if (!on || sentinel || asking || scope.document?.visibilityState !== 'visible' || !scope.navigator?.wakeLock) return
    asking = true
    try {
      sentinel = await scope.navigator.wakeLock.request('screen')
      sentinel.addEventListener('release', () => { sentinel = null })
      if (!on) release()
    } catch {
      // Refused (battery saver, a policy): the download goes on all the same.
    } finally {
      asking = false
    }
  }
  const release = () => {
    sentinel?.release().catch(() => {})
    sentinel = null
  }
  scope.document?.addEventListener('visibilitychange', acquire)
  scope.addEventListener?.('beforeunload', (event) => {
    if (!on) return
    event.preventDefault()
    event.returnValue = ''
  })

  return {
    get running () { return on },
    start () {
      on = true
      acquire()
    },
    stop () {
      on = false
      release()
    }
  }
}
