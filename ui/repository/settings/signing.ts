// The signing page's rules, apart from its view: the keys gpg lists and when "Apply" may run.

export type SigningKey = { fingerprint: string; keyId: string; uid: string; expires: string | null };

/** The keys of a `git_gpg_list_keys` answer, in its order. */
export function signingKeysOf(answer: unknown): SigningKey[] {
  if (!Array.isArray(answer)) return [];
  return answer.map((k: { fingerprint?: string; key_id?: string; uid?: string; expires?: string | null }) => ({
    fingerprint: k.fingerprint ?? "",
    keyId: k.key_id ?? "",
    uid: k.uid ?? "",
    expires: k.expires ?? null,
  }));
}

/** "{uid} ({the last 16 characters of the key id})". */
export const signingKeyLabel = (key: SigningKey): string => `${key.uid} (${key.keyId.slice(-16)})`;

/** Switching signing off needs no key; switching it on does. */
export const canApplySigning = (busy: boolean, enabled: boolean, keyId: string): boolean => !busy && (!enabled || keyId !== "");
