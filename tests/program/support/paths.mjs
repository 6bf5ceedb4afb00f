import { dirname, join, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'

export const repoRoot = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..', '..')
export const buildDir = process.env.PELLVANE_BUILD_DIR || join(repoRoot, 'build', 'dev')
export const programPath = process.env.PELLVANE_PROGRAM || join(buildDir, 'pellvane')
