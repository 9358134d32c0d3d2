// The AI provider keys live in the account-token storage, never in the settings record: one key per
// provider, each sent only to the address it was entered for.
import { deleteAccountTokens, loadAccountToken, saveAccountToken } from "../accounts/tokenStorage";
import { t } from "../i18n";
import { configGet, configSet } from "../shell/persist";
import { AI_PROVIDERS, type AiProviderId } from "./providers";

/** OpenAI's key keeps the id older versions stored their one key under, so that it keeps working. */
const KEY_ACCOUNTS: Record<AiProviderId, string> = {
  openai: "dovrelan-ai-openai-key",
  anthropic: "dovrelan-ai-anthropic-key",
  deepseek: "dovrelan-ai-deepseek-key",
  ollama: "dovrelan-ai-ollama-key",
  ollamaCloud: "dovrelan-ai-ollama-cloud-key",
  lmstudio: "dovrelan-ai-lmstudio-key",
  custom: "dovrelan-ai-custom-key",
};

export const aiKeyAccount = (provider: AiProviderId): string => KEY_ACCOUNTS[provider];

/** The stored key of a provider, trimmed; empty when none or when the storage cannot be read. */
export async function loadStoredAiKey(provider: AiProviderId): Promise<string> {
  try {
    return ((await loadAccountToken(aiKeyAccount(provider))) ?? "").trim();
  } catch {
    // An unreadable store means no key; the settings page shows the field empty.
    return "";
  }
}

export async function storeAiKey(provider: AiProviderId, key: string): Promise<void> {
  const trimmed = key.trim();
  if (!trimmed) throw new Error(t("integrations.ai.keyEmpty"));
  await saveAccountToken(aiKeyAccount(provider), trimmed);
}

export async function deleteStoredAiKey(provider: AiProviderId): Promise<void> {
  try {
    await deleteAccountTokens(aiKeyAccount(provider));
  } catch {
    // Nothing stored, or a store that cannot be reached: there is nothing left to forget here.
  }
}

/**
 * Per provider, the base URL its stored key was entered for (configuration key `aiKeyEndpoints`).
 * A stored key without an entry matching where a request goes is never sent.
 */
export type AiKeyBindings = Partial<Record<AiProviderId, string>>;
const BINDINGS_KEY = "aiKeyEndpoints";

/** The stored bindings; null when none were ever written (a configuration of an older version). */
export async function readKeyBindings(): Promise<AiKeyBindings | null> {
  const stored = await configGet(BINDINGS_KEY);
  if (!stored || typeof stored !== "object" || Array.isArray(stored)) return null;
  const bindings: AiKeyBindings = {};
  for (const { id } of AI_PROVIDERS) {
    const target = (stored as Record<string, unknown>)[id];
    if (typeof target === "string") bindings[id] = target;
  }
  return bindings;
}

export const writeKeyBindings = (bindings: AiKeyBindings): Promise<void> => configSet(BINDINGS_KEY, bindings);

/** Forgets every provider's key. */
export async function deleteAllAiKeys(): Promise<void> {
  await writeKeyBindings({});
  await Promise.all(AI_PROVIDERS.map((p) => deleteStoredAiKey(p.id)));
}
