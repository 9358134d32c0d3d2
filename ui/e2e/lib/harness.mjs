// The test registry: each file under tests/ registers its tests, and optionally `before`/`after`
// hooks that run once around them. Programs started through `t.program` are stopped after the
// test (or after the file, when started in `before`).
import { startProgram } from "./program.mjs";

export const files = [];
let current = null;

export function beginFile(name) {
  current = { name, tests: [], before: [], after: [], programs: [] };
  files.push(current);
  return current;
}

/** A test; `options.timeout` (ms) replaces the usual limit for one that has much to load. */
export function test(name, fn, options = {}) {
  current.tests.push({ name, fn, timeout: options.timeout });
}

export function before(fn) {
  current.before.push(fn);
}

export function after(fn) {
  current.after.push(fn);
}

/** The context given to tests and hooks. */
export function context(owner) {
  return {
    async program(options = {}) {
      const p = await startProgram(options);
      owner.programs.push(p);
      return p;
    },
  };
}

export async function stopPrograms(owner) {
  const programs = owner.programs.splice(0);
  await Promise.all(programs.map((p) => p.stop()));
}
