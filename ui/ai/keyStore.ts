// The AI provider key lives in the account-token storage, never in the settings record.
import { deleteAccountTokens, loadAccountToken, saveAccountToken } from "../accounts/tokenStorage";
import { t } from "../i18n";

export const AI_KEY_ACCOUNT = "dovrelan-ai-openai-key";

/** The stored key, trimmed; empty when none or when the storage cannot be read. */
export async function loadStoredAiKey(): Promise<string> {
  try {
    return ((await loadAccountToken(AI_KEY_ACCOUNT)) ?? "").trim();
  } catch {
    // An unreadable store means no key; the settings page shows the field empty.
    return "";
  }
}

export async function storeAiKey(key: string): Promise<void> {
  const trimmed = key.trim();
  if (!trimmed) throw new Error(t("integrations.ai.keyEmpty"));
  await saveAccountToken(AI_KEY_ACCOUNT, trimmed);
}

export async function deleteStoredAiKey(): Promise<void> {
  try {
    await deleteAccountTokens(AI_KEY_ACCOUNT);
  } catch {
    // Nothing stored, or a store that cannot be reached: there is nothing left to forget here.
  }
}
