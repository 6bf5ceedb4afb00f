// The shell's side of a share: it reads (and for a password share encrypts)
// the listed files into a torrent and a token; the page gives the token back.
import { shareBuild, shareRelease } from './shell.js'
import { ShareCancelled } from './share-cancelled.js'

// The bar beside the status line while the shell reads (and encrypts) the files.
function showProgress (progressEl, done, total) {
  if (!progressEl) return
  const max = Number(total) > 0 ? Number(total) : 1
  progressEl.max = max
  progressEl.value = Math.min(Math.max(Number(done) || 0, 0), max)
  progressEl.hidden = false
}

function hideProgress (progressEl) {
  if (progressEl) progressEl.hidden = true
}

// Resolves to the shell's { token, torrent }. setStatus writes the status
// line; cancelled() tells that the page replaced the share, whose token is
// then given back at once.
export async function buildShare (entries, password, { setStatus, progressEl, cancelled }) {
  try {
    const n = entries.length
    // The shell reports each file it has read whole; the line names the file
    // being read, as a count of n.
    const showReading = (filesDone) => { if (n > 1) setStatus(`Reading files… ${Math.min(filesDone + 1, n)}/${n}`) }
    showReading(0)
    showProgress(progressEl, 0, 1)
    const onMessage = (message) => {
      if (cancelled() || message?.event !== 'Progress') return
      const { phase, filesDone, bytesDone, bytesTotal } = message.data ?? {}
      if (phase === 'encrypting') setStatus('Encrypting…')
      else if (phase === 'reading' && Number.isInteger(filesDone)) showReading(filesDone)
      showProgress(progressEl, bytesDone, bytesTotal)
    }
    const files = entries.map(({ path, name }) => ({ path, name }))
    const built = await shareBuild(files, password, onMessage)
    if (cancelled()) {
      shareRelease(built.token).catch(() => {})
      throw new ShareCancelled()
    }
    return built
  } finally {
    hideProgress(progressEl)
  }
}

// A page that goes away takes its share with it; the shell drops the token
// with the window too, this only says so sooner. Returns the release, which
// the page calls itself when the share ends first.
export function releaseWithPage (token) {
  const release = () => {
    window.removeEventListener('pagehide', release)
    shareRelease(token).catch(() => {})
  }
  window.addEventListener('pagehide', release)
  return release
}
