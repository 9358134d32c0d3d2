// The one-click sign-in button of a provider, with the device-code panel of GitHub's flow.
import { Loader2 } from "lucide-react";
import { useState } from "react";
import { useTranslations } from "../i18n";
import { toast } from "../shell/toast";
import type { PlatformAccount } from "../hosting/accounts";
import { builtinClientId } from "../hosting/outside";
import { openExternal } from "./links";
import { ProviderLogo } from "./ProviderLogo";
import { cancelSignIn, OAUTH_CANCELLED, signInWithProvider, type DeviceCode, type ProviderEntry } from "./providers";

export function ProviderSignIn({ provider, onConnected }: { provider: ProviderEntry; onConnected?: (account: PlatformAccount) => void }) {
  const { t } = useTranslations();
  const [busy, setBusy] = useState(false);
  const [code, setCode] = useState<DeviceCode | null>(null);
  if (!builtinClientId(provider.id)) return null;

  const start = async () => {
    setBusy(true);
    setCode(null);
    const result = await signInWithProvider(provider, setCode);
    setBusy(false);
    setCode(null);
    if (result.ok) {
      toast.success(t("account.provider.connectedTo", { name: provider.name }));
      onConnected?.(result.account);
    } else if (result.error !== OAUTH_CANCELLED) {
      toast.error(result.error);
    }
  };

  const copyCode = async () => {
    if (!code) return;
    try {
      await navigator.clipboard.writeText(code.user_code);
      toast.success(t("account.provider.codeCopied"));
    } catch (error) {
      toast.error(String(error));
    }
  };

  if (!busy) {
    return (
      <div className="provider-signin" data-testid="provider-signin">
        <button type="button" className="provider-signin-button" onClick={() => void start()}>
          <ProviderLogo provider={provider} size={18} />
          {t("account.provider.signInWith", { name: provider.name })}
        </button>
        <div className="provider-signin-or">{t("account.provider.orToken")}</div>
      </div>
    );
  }
  return (
    <div className="provider-signin busy" data-testid="provider-signin">
      {code && (
        <div className="device-code">
          <div>{t("account.provider.enterCode", { name: provider.name })}</div>
          <code className="device-code-box" data-testid="device-user-code">
            {code.user_code}
          </code>
          <div className="device-code-actions">
            <button type="button" className="modal-kit-button" onClick={() => void copyCode()}>
              {t("account.provider.copyCode")}
            </button>
            <button type="button" className="modal-kit-button" onClick={() => openExternal(code.verification_uri)}>
              {t("account.provider.open", { name: provider.name })}
            </button>
          </div>
        </div>
      )}
      <div className="provider-signin-wait">
        <Loader2 size={14} className="spin" />
        {code ? t("account.provider.waitingApprove") : t("account.provider.approveInBrowser")}
      </div>
      <button type="button" className="modal-kit-button" onClick={() => void cancelSignIn()}>
        {t("account.provider.cancel")}
      </button>
    </div>
  );
}
