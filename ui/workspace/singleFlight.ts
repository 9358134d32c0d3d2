// One load per key and version; a failed load is forgotten so the next call tries again.
const flights = new Map<string, { version: number; promise: Promise<unknown> }>();

export function singleFlight<T>(key: string, version: number, load: () => Promise<T>): Promise<T> {
  const cached = flights.get(key);
  if (cached && cached.version === version) return cached.promise as Promise<T>;
  const promise = load();
  flights.set(key, { version, promise });
  promise.catch(() => {
    if (flights.get(key)?.promise === promise) flights.delete(key);
  });
  return promise;
}

/** Forgets the load under `key`, so that the next call loads again whatever its version. */
export function forgetFlight(key: string): void {
  flights.delete(key);
}

/** Test hook: a fresh backend, nothing loaded. */
export function resetFlightsForTests(): void {
  flights.clear();
}
