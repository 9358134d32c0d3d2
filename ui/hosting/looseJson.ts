// Readers for the loosely typed JSON the hosting services answer: a missing or mistyped field
// reads as nothing rather than throwing.

export type J = Record<string, any>;
export const str = (v: unknown): string | undefined => (typeof v === "string" ? v : undefined);
export const list = (v: unknown): J[] => (Array.isArray(v) ? (v as J[]) : []);
/** Epoch milliseconds of an ISO date text; 0 when there is none. */
export const time = (v: unknown): number => {
  const ms = typeof v === "string" ? Date.parse(v) : NaN;
  return Number.isFinite(ms) ? ms : 0;
};
