// Tells the sender which browser and system this page runs on ("Chrome 141
// on Android"): the text goes out as `v` in the extended handshake of every
// connection, where BitTorrent clients name themselves.

const BRAND_NAMES = { 'Google Chrome': 'Chrome', 'Microsoft Edge': 'Edge', HeadlessChrome: 'Chrome', 'Opera GX': 'Opera' }
const PLATFORM_NAMES = { 'Chrome OS': 'ChromeOS', 'Chromium OS': 'ChromeOS', 'Mac OS X': 'macOS' }

// In order: browsers built on Chromium name Chrome too, and Chrome names Safari.
const BROWSERS = [
  [/\bEdg(?:e|A|iOS)?\/(\d+)/, 'Edge'],
  [/\bOPR\/(\d+)/, 'Opera'],
  [/\bSamsungBrowser\/(\d+)/, 'Samsung Internet'],
  [/\b(?:Firefox|FxiOS)\/(\d+)/, 'Firefox'],
  [/\b(?:CriOS|HeadlessChrome|Chrome)\/(\d+)/, 'Chrome'],
  [/\bVersion\/(\d+)[\d.]* (?:Mobile\/\S+ )?Safari\//, 'Safari']
]
const SYSTEMS = [
  [/\bAndroid\b/, 'Android'],
  [/\b(?:iPhone|iPad|iPod)\b/, 'iOS'],
  [/\bWindows\b/, 'Windows'],
  [/\bCrOS\b/, 'ChromeOS'],
  [/\bMacintosh\b|\bMac OS X\b/, 'macOS'],
  [/\bLinux\b/, 'Linux']
]

const withSystem = (browser, system) => (system ? `${browser} on ${system}` : browser)

function fromBrands (data) {
  const brands = (data.brands ?? []).filter((b) => b && b.brand && !/not.?a.?brand/i.test(b.brand))
  // The product's own brand, where it names one beside "Chromium".
  const brand = brands.find((b) => b.brand !== 'Chromium') ?? brands[0]
  if (!brand) return ''
  const name = BRAND_NAMES[brand.brand] ?? brand.brand
  const major = String(brand.version ?? '').split('.')[0]
  const platform = data.platform ? PLATFORM_NAMES[data.platform] ?? data.platform : ''
  return withSystem(major ? `${name} ${major}` : name, platform)
}

function fromUserAgent (ua) {
  let browser = ''
  for (const [re, name] of BROWSERS) {
    const m = re.exec(ua)
    if (m) {
      browser = `${name} ${m[1]}`
      break
    }
  }
  const system = SYSTEMS.find(([re]) => re.test(ua))?.[1] ?? ''
  if (!browser) return system
  return withSystem(browser, system)
}

// nav: navigator, or a stand-in with userAgent and userAgentData.
export function identityText (nav = globalThis.navigator) {
  return (nav?.userAgentData && fromBrands(nav.userAgentData)) || fromUserAgent(String(nav?.userAgent ?? ''))
}

// Call right after adding the torrent: each wire's handshake goes out after
// the torrent's wire event.
export function announceIdentity (torrent, text = identityText()) {
  if (!text) return
  torrent.on('wire', (wire) => { wire.extendedHandshake.v = text })
}
