// The reference writer of the password package "share.vorkel", for tests and
// benchmarks: the shell writes real packages (in C++, as it reads the files),
// the pages only open them (src/shared/package.js).
import {
  DATA_AT, IV_AT, IV_LENGTH, OCTET_STREAM, PACKAGE_MAGIC, PACKAGE_NAME, SALT_AT, SALT_LENGTH, derivePackageKey
} from '../../src/shared/package.js'

// files: Blob-likes with name, type and arrayBuffer(), in share order. The
// salt, then the IV, come from crypto.getRandomValues.
export async function buildPasswordPackage (files, password) {
  const contents = await Promise.all(files.map((f) => f.arrayBuffer()))
  const manifest = JSON.stringify({
    files: files.map((f, i) => ({ name: f.name, type: f.type || OCTET_STREAM, size: contents[i].byteLength }))
  })
  const manifestBytes = new TextEncoder().encode(manifest)
  const total = contents.reduce((sum, c) => sum + c.byteLength, 4 + manifestBytes.length)
  const payload = new Uint8Array(total)
  new DataView(payload.buffer).setUint32(0, manifestBytes.length, true)
  payload.set(manifestBytes, 4)
  let offset = 4 + manifestBytes.length
  for (const c of contents) {
    payload.set(new Uint8Array(c), offset)
    offset += c.byteLength
  }
  contents.length = 0

  const salt = crypto.getRandomValues(new Uint8Array(SALT_LENGTH))
  const iv = crypto.getRandomValues(new Uint8Array(IV_LENGTH))
  const key = await derivePackageKey(password, salt, 'encrypt')
  const sealed = new Uint8Array(await crypto.subtle.encrypt({ name: 'AES-GCM', iv }, key, payload))

  const pkg = new Uint8Array(DATA_AT + sealed.length)
  pkg.set(PACKAGE_MAGIC, 0)
  pkg.set(salt, SALT_AT)
  pkg.set(iv, IV_AT)
  pkg.set(sealed, DATA_AT)
  return new File([pkg], PACKAGE_NAME, { type: OCTET_STREAM })
}
