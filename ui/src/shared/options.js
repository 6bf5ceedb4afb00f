// The options step: password, expiry and download limit, read when the user
// presses "Start sharing".

export const EXPIRY_CHOICES = [
  { value: 'never', label: 'Never', ms: null },
  { value: '15m', label: '15 minutes', ms: 900000 },
  { value: '1h', label: '1 hour', ms: 3600000 },
  { value: '6h', label: '6 hours', ms: 21600000 },
  { value: '24h', label: '24 hours', ms: 86400000 }
]

export function fillExpirySelect (select) {
  const doc = select.ownerDocument
  select.replaceChildren(...EXPIRY_CHOICES.map(({ value, label }) => {
    const option = doc.createElement('option')
    option.value = value
    option.textContent = label
    return option
  }))
  select.selectedIndex = 0
}

// Surrounding white space is never part of a password; nothing left means none.
export function parsePassword (text) {
  const trimmed = String(text ?? '').trim()
  return trimmed === '' ? null : trimmed
}

export function parseExpiry (value) {
  const choice = EXPIRY_CHOICES.find((c) => c.value === value)
  return choice ? choice.ms : null
}

// Lenient base-10 reading: "2.5" is 2, "007" is 7; anything not above 0 is none.
export function parseMaxDownloads (text) {
  const n = parseInt(String(text ?? ''), 10)
  return Number.isFinite(n) && n > 0 ? n : null
}

export function readForm (form) {
  return {
    password: parsePassword(form.passwordInput.value),
    expiresInMs: parseExpiry(form.expirySelect.value),
    maxDownloads: parseMaxDownloads(form.maxDownloadsInput.value)
  }
}

// Assigns (not adds) the start button's handler, so a newer call supersedes
// a still-waiting older one.
export function readShareOptions (form) {
  return new Promise((resolve) => {
    form.startBtn.onclick = () => resolve(readForm(form))
  })
}
