// What a share's steps throw once the page replaced the share (its signal
// aborted), so that the old share writes nothing more to the view.
export class ShareCancelled extends Error {
  constructor () {
    super('The share was replaced by a newer one.')
    this.name = 'AbortError'
  }
}
