// The text a failed request shows: its message, or the thrown value as text.
export const errorText = (error: unknown): string => (error instanceof Error ? error.message : String(error));
