// One part of a path as Windows will take it: a zip made here is mostly
// extracted there, and a name it would change or refuse must be changed
// here, where the page can still keep it apart from the others.

// Characters no Windows name may hold ("/" and "\" separate the parts).
// eslint-disable-next-line no-control-regex -- the controls are among them
const FORBIDDEN = /[\u0000-\u001f<>:"|?*]/g

// Device names, whatever the case and whatever follows a dot: "nul.txt"
// and "COM1.tar.gz" open the device, not a file.
const DEVICE = /^(?:CON|PRN|AUX|NUL|COM[0-9\u00b9\u00b2\u00b3]|LPT[0-9\u00b9\u00b2\u00b3]|CONIN\$|CONOUT\$)$/i

// Windows drops a name's trailing dots and spaces, so "a.txt." and "a.txt "
// are "a.txt" there.
const trimEnd = (part) => part.replace(/[. ]+$/, '')

export function isDeviceName (part) {
  const dot = part.indexOf('.')
  return DEVICE.test((dot < 0 ? part : part.slice(0, dot)).trimEnd())
}

// The forbidden characters become "_", trailing dots and spaces go, and a
// device name gets a leading "_". Empty when nothing is left.
export function windowsName (part) {
  const name = trimEnd(String(part).replace(FORBIDDEN, '_'))
  return isDeviceName(name) ? `_${name}` : name
}
