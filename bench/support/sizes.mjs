// Sizes as the benchmarks' knobs take them (100M, 8G) and as they print them.
export const MiB = 1024 * 1024

export function parseSize (text) {
  const m = /^(\d+)([KMG])$/i.exec(text.trim())
  if (!m) throw new Error(`not a size: ${text} (like 100M or 8G)`)
  return Number(m[1]) * 1024 ** ' KMG'.indexOf(m[2].toUpperCase())
}

export const sizeLabel = (bytes) => bytes >= 1024 ** 3 ? `${bytes / 1024 ** 3} GiB` : `${bytes / MiB} MiB`
