// What the shell and the pages must agree on, from the one table the core
// builds from (src/core/contract): the operation names, the texts several
// parts say alike and the paths the pages read from the shell's origin. (The
// linter's parser does not read import attributes yet, so this file is left
// out of lint; package.json says so.)
import operationTable from '../../../src/core/contract/operations.json' with { type: 'json' }
import textTable from '../../../src/core/contract/texts.json' with { type: 'json' }
import routeTable from '../../../src/core/contract/routes.json' with { type: 'json' }

export const texts = Object.freeze({ ...textTable.texts })
export const routes = Object.freeze({ ...routeTable.routes })

const callable = new Set(operationTable.groups.filter((g) => g.access !== 'refused').flatMap((g) => g.names))

// An operation name the pages may call. A name outside the table is a mistake
// in the program: it fails when the module loads, not when a user clicks.
export function operation (name) {
  if (!callable.has(name)) throw new Error(`${name} is not an operation the shell offers`)
  return name
}
