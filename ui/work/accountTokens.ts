// The account-token storage this area keeps its secrets in (tracker tokens, Atlassian sessions, Tempo
// tokens); it follows the user's credential mode.
export {
  loadAccountToken,
  saveAccountToken,
  deleteAccountToken as forgetAccountToken,
  tokenStorageMode,
} from "../accounts/tokenStorage";
