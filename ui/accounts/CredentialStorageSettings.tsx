// Settings → SSH & Auth, "Credential / secret storage": one choice sets both Git's global credential
// helper and where the interface keeps its tokens.
import { useEffect, useState } from "react";
import { useTranslations } from "../i18n";
import { configGet } from "../shell/persist";
import { toast } from "../shell/toast";
import {
  CREDENTIAL_HELPER_KEY,
  failureText,
  gitCredentialHelperGet,
  gitCredentialHelperSet,
  modeForHelper,
  normalizeCredentialHelper,
  setCredentialHelperSetting,
  type CredentialHelper,
} from "./tokenStorage";

const OPTIONS: { value: CredentialHelper; key: string }[] = [
  { value: "manager", key: "manager" },
  { value: "manager-core", key: "managerCore" },
  { value: "store", key: "store" },
  { value: "cache", key: "cache" },
  { value: "", key: "none" },
];

/** The stored setting; when there is none (or it is empty), Git's global helper; else "manager". */
export async function preselectedHelper(): Promise<CredentialHelper> {
  const stored = await configGet(CREDENTIAL_HELPER_KEY).catch(() => null);
  const setting = stored === null ? "" : normalizeCredentialHelper(stored);
  if (setting !== "") return setting;
  const global = normalizeCredentialHelper(await gitCredentialHelperGet().catch(() => ""));
  return global === "" ? "manager" : global;
}

/**
 * Stores the choice and sets Git's global helper to it. When Git refuses, the previous setting is
 * written back too, so that the page and the place tokens go to agree again.
 */
export async function chooseCredentialHelper(next: CredentialHelper, previous: CredentialHelper): Promise<void> {
  await setCredentialHelperSetting(next);
  try {
    await gitCredentialHelperSet(next);
  } catch (error) {
    await setCredentialHelperSetting(previous).catch(() => undefined);
    throw error;
  }
}

const NOTICE_BY_MODE = { file: "integrations.storage.file", session: "integrations.storage.session", keychain: "integrations.storage.keychain" } as const;

export function CredentialStorageSettings() {
  const { t } = useTranslations();
  const [selected, setSelected] = useState<CredentialHelper | null>(null);
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    let live = true;
    void preselectedHelper().then((h) => live && setSelected(h));
    return () => void (live = false);
  }, []);

  const choose = async (value: CredentialHelper) => {
    if (busy || selected === null || value === selected) return;
    const previous = selected;
    setSelected(value);
    setBusy(true);
    try {
      await chooseCredentialHelper(value, previous);
      toast.success(t(NOTICE_BY_MODE[modeForHelper(value)]));
    } catch (error) {
      setSelected(previous);
      toast.error(failureText(error));
    } finally {
      setBusy(false);
    }
  };

  return (
    <section className="credential-storage" data-testid="credential-storage">
      <h2 className="settings-group-title">{t("integrations.storage.title")}</h2>
      <p className="settings-row-hint">{t("integrations.storage.hint")}</p>
      <div className="credential-storage-options" role="radiogroup" aria-label={t("integrations.storage.title")}>
        {OPTIONS.map((o) => (
          <label key={o.key} className={o.value === selected ? "credential-option selected" : "credential-option"} data-helper={o.value || "none"}>
            <input type="radio" name="credential-helper" checked={o.value === selected} disabled={busy || selected === null} onChange={() => void choose(o.value)} />
            <span className="credential-option-text">
              <span className="credential-option-label">{t(`integrations.storage.${o.key}.label`)}</span>
              <span className="settings-row-hint">{t(`integrations.storage.${o.key}.hint`)}</span>
            </span>
          </label>
        ))}
      </div>
    </section>
  );
}
