// Offers "Reconnect" on the toast that says the Atlassian sign-in has expired.
import { useEffect } from "react";
import { t } from "../../i18n";
import { normalizeCommandError } from "../commands";
import { registerErrorAction, toast } from "../toast";

export const ATLASSIAN_SESSION_EXPIRED = "integrations.atlassian.sessionExpired";

/** The Atlassian sign-in, provided by the integrations area once it is part of the program. */
let signIn: (() => Promise<unknown>) | null = null;

export function registerAtlassianSignIn(run: (() => Promise<unknown>) | null): void {
  signIn = run;
}

export async function reconnectAtlassian(): Promise<void> {
  try {
    if (!signIn) throw new Error(t("integrations.atlassian.notConfigured"));
    await signIn();
    toast.success(t("integrations.atlassian.reconnected"));
  } catch (error) {
    toast.error(normalizeCommandError(error).message);
  }
}

export function useAtlassianReconnectAction(): void {
  useEffect(() => {
    registerErrorAction(ATLASSIAN_SESSION_EXPIRED, () => ({
      label: t("integrations.atlassian.reconnect"),
      onClick: () => void reconnectAtlassian(),
    }));
    return () => registerErrorAction(ATLASSIAN_SESSION_EXPIRED, null);
  }, []);
}
