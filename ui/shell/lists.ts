// Lists that are never changed in place (a new load is a new list): what is worked out of one is
// kept with it, and a load that brings the same records again can keep the list already shown.

/** `work` of an object, worked out once per object however often it is asked for. */
export function perObject<K extends object, T>(work: (key: K) => T): (key: K) => T {
  const done = new WeakMap<K, { value: T }>();
  return (key) => {
    let entry = done.get(key);
    if (!entry) done.set(key, (entry = { value: work(key) }));
    return entry.value;
  };
}

/** The same records in the same order, compared by the fields named: the views need not draw again. */
export function sameRecords<T>(a: readonly T[], b: readonly T[], fields: readonly (keyof T)[]): boolean {
  return a.length === b.length && a.every((x, i) => fields.every((f) => x[f] === b[i][f]));
}
