// Settings → Commit Signing: the signing switch and key, and "Apply to Active Repo", which writes the
// open repository's signing configuration. The switch and key are interface state only.
import { useEffect, useState } from "react";
import { useTranslations } from "../../i18n";
import { HintText } from "../../remotes/AuthSettingsPage";
import { gitGpgListKeys, gitGpgSetSigningKey } from "../../shell/commands";
import { Row, Switch } from "../../shell/settings/SettingsFrame";
import { useRepoStore } from "../../shell/stores/repo";
import { useSettingsStore } from "../../shell/stores/settings";
import { toast } from "../../shell/toast";
import { canApplySigning, signingKeyLabel, signingKeysOf, type SigningKey } from "./signing";

export function SigningSettingsPage() {
  const { t } = useTranslations();
  const enabled = useSettingsStore((s) => s.gpgSignCommits);
  const keyId = useSettingsStore((s) => s.gpgKeyId);
  const repoId = useRepoStore((s) => s.repoId);
  const [keys, setKeys] = useState<SigningKey[]>([]);
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    let live = true;
    gitGpgListKeys().then(
      (answer) => live && setKeys(signingKeysOf(answer)),
      // Without gpg (or its keys) the page offers the key field instead of the list.
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);

  const apply = async () => {
    const id = useRepoStore.getState().repoId;
    if (!id) {
      toast.error(t("settings.panel.noRepo"));
      return;
    }
    setBusy(true);
    try {
      await gitGpgSetSigningKey(id, keyId, enabled);
      toast.success(enabled ? t("settings.panel.gpgEnabled", { key: keyId.slice(0, 8) }) : t("settings.panel.gpgDisabled"));
    } catch (error) {
      // The command's own refusals are plain sentences; a repository failure comes as its JSON text.
      toast.error(String(error));
    } finally {
      setBusy(false);
    }
  };

  const settings = useSettingsStore.getState();
  return (
    <>
      <h1 className="settings-page-title">{t("settings.signing.title")}</h1>
      <Row label={t("settings.signing.signCommits")}>
        <Switch checked={enabled} onChange={settings.toggleGpgSign} label={t("settings.signing.signCommits")} />
      </Row>
      {enabled &&
        (keys.length > 0 ? (
          <Row label={t("settings.signing.gpgKey")}>
            <select aria-label={t("settings.signing.gpgKey")} data-testid="signing-key-list" value={keyId} onChange={(e) => settings.setGpgKeyId(e.target.value)}>
              <option value="">{t("settings.panel.pickKey")}</option>
              {keys.map((key) => (
                <option key={key.fingerprint || key.keyId} value={key.keyId}>
                  {signingKeyLabel(key)}
                </option>
              ))}
            </select>
          </Row>
        ) : (
          <Row label={t("settings.signing.gpgKeyId")}>
            <input
              type="text"
              aria-label={t("settings.signing.gpgKeyId")}
              data-testid="signing-key-field"
              value={keyId}
              placeholder={t("settings.panel.gpgIdPlaceholder")}
              spellCheck={false}
              onChange={(e) => settings.setGpgKeyId(e.target.value)}
            />
          </Row>
        ))}
      {repoId && (
        <Row label="">
          <button type="button" className="btn primary" data-testid="signing-apply" disabled={!canApplySigning(busy, enabled, keyId)} onClick={() => void apply()}>
            {busy ? t("settings.signing.applying") : t("settings.signing.applyToRepo")}
          </button>
        </Row>
      )}
      <p className="settings-row-hint">
        <HintText text={t("settings.panel.gpgHint")} />
      </p>
    </>
  );
}
