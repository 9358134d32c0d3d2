// The account-token storage this area keeps its secrets in (tracker tokens, Atlassian sessions, Tempo
// tokens); it follows the user's credential mode.
import { deleteAccountToken, loadAccountToken } from "../accounts/tokenStorage";

export {
  loadAccountToken,
  saveAccountToken,
  deleteAccountToken as forgetAccountToken,
  tokenStorageMode,
} from "../accounts/tokenStorage";

/** The stored secret, or "" when there is none or it cannot be read. */
export async function readAccountToken(id: string): Promise<string> {
  try {
    return (await loadAccountToken(id)) ?? "";
  } catch {
    return "";
  }
}

/** Removes a secret; a removal that fails leaves nothing this area would read again as valid. */
export async function dropAccountToken(id: string): Promise<void> {
  try {
    await deleteAccountToken(id);
  } catch {
    // Already gone, or the store is unreachable: either way nothing more can be done here.
  }
}
