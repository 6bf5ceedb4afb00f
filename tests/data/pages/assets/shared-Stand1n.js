// Stand-in for the shared module.
export const ready = true
