// The share link as a QR code.
import QRCode from 'qrcode'

const QR_OPTIONS = {
  errorCorrectionLevel: 'M',
  margin: 1,
  width: 320,
  color: { dark: '#000000ff', light: '#ffffffff' }
}

export async function showQrCode (imgEl, link) {
  try {
    imgEl.src = await QRCode.toDataURL(link, QR_OPTIONS)
  } catch {
    // A link too long for any QR symbol still works as text.
    imgEl.removeAttribute('src')
  }
}
