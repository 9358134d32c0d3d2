// Local calendar dates and start times as Tempo and the day views write them.

const pad = (n: number) => String(n).padStart(2, "0");

/** A local calendar date "YYYY-MM-DD". */
export const tempoDate = (d: Date): string => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;

/** A local start time "HH:MM:00". */
export const tempoTime = (d: Date): string => `${pad(d.getHours())}:${pad(d.getMinutes())}:00`;
