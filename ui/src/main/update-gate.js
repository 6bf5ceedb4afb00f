// The mandatory-update gate. The main page awaits it before wiring anything:
// it completes when the page may be used and never completes while an update
// is required. The check itself is not wired yet, so it completes at once.
export async function runUpdateGate () {}
