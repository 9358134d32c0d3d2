// Several AI requests with bounded concurrency and retries of overloaded or timed-out providers.
import { AIHttpStatusError, AIRequestTimeoutError, AIUserAbortError } from "./errors";

export type AiBatchOptions = {
  retryDelaysMs?: number[];
  concurrency?: number;
  signal?: AbortSignal;
  onProgress?: (done: number, total: number) => void;
};

export function isRetryableAiError(error: unknown): boolean {
  if (error instanceof AIRequestTimeoutError) return true;
  return error instanceof AIHttpStatusError && (error.status === 429 || error.status >= 500);
}

function wait(ms: number, signal: AbortSignal): Promise<void> {
  return new Promise((resolve, reject) => {
    if (signal.aborted) return reject(new AIUserAbortError());
    const onAbort = () => {
      clearTimeout(timer);
      reject(new AIUserAbortError());
    };
    const timer = setTimeout(() => {
      signal.removeEventListener("abort", onAbort);
      resolve();
    }, ms);
    signal.addEventListener("abort", onAbort, { once: true });
  });
}

/** Results in input order; the first failing item aborts the requests still in flight. */
export async function runAiBatch<T, R>(
  items: T[],
  worker: (item: T, index: number, total: number, signal: AbortSignal) => Promise<R>,
  options: AiBatchOptions = {},
): Promise<R[]> {
  const delays = options.retryDelaysMs ?? [1000, 3000];
  const total = items.length;
  const results = new Array<R>(total);
  const controller = new AbortController();
  const onCallerAbort = () => controller.abort();
  if (options.signal?.aborted) controller.abort();
  else options.signal?.addEventListener("abort", onCallerAbort, { once: true });
  let next = 0;
  let done = 0;
  let failure: { error: unknown } | null = null;

  const runItem = async (index: number): Promise<void> => {
    for (let attempt = 0; ; attempt++) {
      if (controller.signal.aborted) throw new AIUserAbortError();
      try {
        results[index] = await worker(items[index], index, total, controller.signal);
        done++;
        options.onProgress?.(done, total);
        return;
      } catch (error) {
        if (controller.signal.aborted) throw new AIUserAbortError();
        if (attempt >= delays.length || !isRetryableAiError(error)) throw error;
        await wait(delays[attempt], controller.signal);
      }
    }
  };

  const lane = async (): Promise<void> => {
    while (!failure && next < total) {
      const index = next++;
      try {
        await runItem(index);
      } catch (error) {
        if (!failure) failure = { error };
        controller.abort();
      }
    }
  };

  try {
    await Promise.all(Array.from({ length: Math.min(options.concurrency ?? 3, total) }, lane));
  } finally {
    options.signal?.removeEventListener("abort", onCallerAbort);
  }
  if (options.signal?.aborted) throw new AIUserAbortError();
  if (failure) throw (failure as { error: unknown }).error;
  return results;
}
