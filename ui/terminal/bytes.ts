// Terminal bytes cross the command boundary as standard, padded Base64, both ways.

// String.fromCharCode takes its bytes as arguments; larger slices overflow the engine's limit.
const SLICE = 32_768;

/** Typed or pasted text as the UTF-8 bytes `pty_write` expects, in Base64. */
export function encodeInput(text: string): string {
  const bytes = new TextEncoder().encode(text);
  let binary = "";
  for (let i = 0; i < bytes.length; i += SLICE) {
    binary += String.fromCharCode(...bytes.subarray(i, i + SLICE));
  }
  return btoa(binary);
}

const fromBase64 = (Uint8Array as unknown as { fromBase64?: (text: string) => Uint8Array }).fromBase64?.bind(Uint8Array);

/** The raw bytes of a "pty-data" event; the emulator decodes UTF-8 itself, across events too. */
export function decodeOutput(base64: string): Uint8Array {
  // The engine's own decoder where it has one: a burst of output is megabytes a second of this.
  if (fromBase64) return fromBase64(base64);
  const binary = atob(base64);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

type Base64Target = Uint8Array & { setFromBase64?: (text: string) => { read: number; written: number } };

/**
 * Decodes output into `target` from its start and says how many bytes it wrote; null where the
 * engine has no such decoder or the bytes do not fit. Decoding into a buffer the caller keeps
 * spares the engine a fresh buffer per event, which costs it far more than the decoding itself.
 */
export function decodeOutputInto(base64: string, target: Uint8Array): number | null {
  const into = target as Base64Target;
  if (!into.setFromBase64) return null;
  const { read, written } = into.setFromBase64(base64);
  return read === base64.length ? written : null;
}

/** How many bytes a Base64 text holds. */
export function decodedSize(base64: string): number {
  const padding = base64.endsWith("==") ? 2 : base64.endsWith("=") ? 1 : 0;
  return Math.floor((base64.length * 3) / 4) - padding;
}

