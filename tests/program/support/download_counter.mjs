// The download counter of a live share page, as its sender sees it: every
// text the line takes, in order. The page pushes each change itself, since
// the change that reaches the limit also closes the window, before anyone
// polling could read it.
const BINDING = 'pellvaneDownloadCounter'

export async function watchDownloadCounter (session) {
  const texts = []
  session.on('Runtime.bindingCalled', (params) => { if (params.name === BINDING) texts.push(params.payload) })
  await session.send('Runtime.enable')
  await session.send('Runtime.addBinding', { name: BINDING })
  await session.evaluate(`(() => {
    const line = document.getElementById('downloadsEl')
    ${BINDING}(line.textContent)
    new MutationObserver((records) => {
      for (const record of records) for (const node of record.addedNodes) ${BINDING}(node.textContent)
    }).observe(line, { childList: true })
    return true
  })()`)
  return texts
}

// The texts a limit of `limit` shows from the start until it is reached.
export function counterTexts (limit) {
  return Array.from({ length: limit + 1 }, (_, used) => `${used}/${limit} downloads used`)
}
