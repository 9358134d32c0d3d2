// The SSH section under a connected hosting account: links a local key to the account's SSH host
// for the active profile, finds one that already works, matches a pasted public key, generates a
// key and adds it to the account.
import { useEffect, useMemo, useRef, useState } from "react";
import { useTranslations } from "../i18n";
import { open } from "../host/dialog";
import { openUrl } from "../host/opener";
import { normalizeCommandError, sshAgentAdd, sshDetectKeys, sshKeygen, sshReadTextFile, sshTestConnection } from "../shell/commands";
import { toast } from "../shell/toast";
import { useProfileStore, writeActiveProfileSSHConfig } from "../workspace/profiles";
import { workspaceServices } from "../workspace/services";
import { addPublicKeyToProvider, findWorkingSshKey, parseOpenSshPublicKey, samePublicKey, suggestSshKeys, toDetectedKey, type DetectedKey } from "./accountSsh";
import { withHost, keyFileLabel } from "./AuthSettingsPage";
import type { HostingAccount } from "./hosting";
import { PLATFORM_SSH_HOSTS } from "./hosts";
import { SshStatusBadge } from "./SshStatusBadge";
import { useMountedRef } from "../shell/useMounted";

export type ProviderEntry = { platform: string; name: string; enterprise: boolean; sshKeysUrl: string };
export type AccountSshSectionProps = { provider: ProviderEntry; account: HostingAccount; profileId: string; profileEmail: string };

const lastSegment = (path: string) => path.replace(/\\/g, "/").split("/").filter(Boolean).pop() ?? "";
const today = () => new Date().toISOString().slice(0, 10);

/** The provider's SSH-keys page; a self-hosted form's host is the account's API host. */
export function sshKeysPage(provider: ProviderEntry, account: HostingAccount): string | null {
  let url = provider.sshKeysUrl;
  if (!url) return null;
  if (provider.enterprise && account.apiUrl) {
    try {
      const page = new URL(url);
      page.host = new URL(account.apiUrl).host;
      url = page.toString();
    } catch {
      return null;
    }
  }
  return /^https?:\/\//.test(url) ? url : null;
}

export function AccountSshSection({ provider, account, profileId, profileEmail }: AccountSshSectionProps) {
  const { t } = useTranslations();
  const host = PLATFORM_SSH_HOSTS[account.platform] ?? account.platform;
  const name = provider.name;
  const profiles = useProfileStore((s) => s.profiles);
  const profile = profiles.find((p) => p.id === profileId);
  const linked = profile?.sshConfig.hosts.find((h) => h.host === host)?.identityFile ?? null;
  const [keys, setKeys] = useState<DetectedKey[]>([]);
  const [scanEmail, setScanEmail] = useState(account.email ?? "");
  const [emailField, setEmailField] = useState(account.email ?? "");
  const [selected, setSelected] = useState<string | null>(null);
  const [setupShown, setSetupShown] = useState(!linked);
  const [paste, setPaste] = useState("");
  const [title, setTitle] = useState("");
  const [generated, setGenerated] = useState<string | null>(null);
  const [busy, setBusy] = useState<"saving" | "revoking" | "adding" | "generating" | null>(null);
  const [finding, setFinding] = useState(false);
  const attempt = useRef<string | null>(null);
  const alive = useMountedRef();

  const effectiveEmail = (scanEmail || account.email || profileEmail || "").trim();
  useEffect(() => {
    if (account.email?.trim()) {
      setScanEmail(account.email);
      setEmailField(account.email);
    }
  }, [account.email]);
  useEffect(() => setSetupShown(!linked), [linked]);

  const loadKeys = async () => {
    try {
      setKeys((await sshDetectKeys()).map(toDetectedKey));
    } catch {
      // The previous list stays.
    }
  };
  useEffect(() => void loadKeys(), []);

  const suggestions = useMemo(() => suggestSshKeys(keys, effectiveEmail, account.platform, profileId, linked), [keys, effectiveEmail, account.platform, profileId, linked]);
  useEffect(() => {
    setSelected((previous) =>
      previous && suggestions.some((s) => s.path === previous) ? previous : linked && suggestions.some((s) => s.path === linked) ? linked : (suggestions[0]?.path ?? null),
    );
  }, [suggestions, linked]);

  const link = async (path: string, quiet = false): Promise<boolean> => {
    if (!profile) return false;
    setBusy("saving");
    try {
      const now = Date.now();
      useProfileStore.getState().updateProfileSSHConfig(profile.id, {
        ...profile.sshConfig,
        profileId: profile.id,
        createdAt: profile.sshConfig.createdAt || now,
        hosts: withHost(profile.sshConfig.hosts, host, path),
      });
      if (!(await writeActiveProfileSSHConfig())) return false;
      setSelected(path);
      attempt.current = `${profileId}::${host}::manual::${path}`;
      setSetupShown(false);
      if (!quiet) toast.success(t("integrations.ssh.using", { key: lastSegment(path), host }));
      return true;
    } finally {
      setBusy(null);
    }
  };

  // Looks for a key that already works, once per distinct list of candidates, while none is linked.
  useEffect(() => {
    if (linked || suggestions.length === 0) return;
    const key = `${profileId}::${host}::${suggestions.map((s) => s.path).join("|")}`;
    if (attempt.current === key) return;
    attempt.current = key;
    setFinding(true);
    void findWorkingSshKey(host, suggestions, (h, keyPath) => sshTestConnection({ host: h, keyPath })).then(async (found) => {
      if (!alive.current || attempt.current !== key) return;
      setFinding(false);
      if (found?.status === "linked" && (await link(found.keyPath, true))) toast.success(t("integrations.ssh.linked", { host }));
    });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [suggestions, linked, profileId, host]);

  const revoke = async () => {
    if (!profile) return;
    setBusy("revoking");
    try {
      useProfileStore.getState().updateProfileSSHConfig(profile.id, { ...profile.sshConfig, hosts: profile.sshConfig.hosts.filter((h) => h.host !== host) });
      if (!(await writeActiveProfileSSHConfig())) return;
      setSelected(null);
      setSetupShown(true);
      attempt.current = null;
      toast.info(t("integrations.ssh.removed", { host }));
    } finally {
      setBusy(null);
    }
  };

  const copy = (text: string) => (workspaceServices.copyText ?? ((x: string) => navigator.clipboard.writeText(x)))(text).catch(() => undefined);
  const openKeysPage = () => {
    const page = sshKeysPage(provider, account);
    if (page) void openUrl(page).catch(() => undefined);
  };

  const addToProvider = async (publicKey: string | null) => {
    if (!publicKey) return openKeysPage();
    setBusy("adding");
    try {
      const result = await addPublicKeyToProvider(account, publicKey, title.trim() || `Dovrelan (${today()})`);
      if (result.ok) {
        toast.success(t(result.alreadyAdded ? "integrations.ssh.alreadyOnProvider" : "integrations.ssh.addedToProvider", { name }));
        return;
      }
      if (!result.unsupported) toast.error(result.error);
      void copy(publicKey);
      toast.info(t("integrations.ssh.copiedPaste", { name }));
      openKeysPage();
    } finally {
      setBusy(null);
    }
  };

  const generate = async () => {
    setBusy("generating");
    try {
      const answer = await sshKeygen("ed25519", account.email || profileEmail, {
        filename: `id_ed25519_${account.platform}_${keyFileLabel(profileId)}`,
      });
      if (answer.error || !answer.success) return void toast.error(answer.error || t("settings.auth.keygenFailed"));
      if (!answer.publicKey) return;
      setGenerated(answer.publicKey);
      await loadKeys();
      if (answer.path) setSelected(answer.path);
      await addToProvider(answer.publicKey);
    } catch (error) {
      toast.error(normalizeCommandError(error).message);
    } finally {
      setBusy(null);
    }
  };

  const match = async () => {
    if (!parseOpenSshPublicKey(paste)) return void toast.error(t("integrations.ssh.invalidPublic"));
    const found = keys.find((k) => samePublicKey(k.publicKey, paste));
    if (!found) return void toast.error(t("integrations.ssh.noMatchingPrivate"));
    if (await link(found.path)) {
      toast.success(t("integrations.ssh.matched", { name: found.name }));
      setPaste("");
    }
  };

  const loadPub = async () => {
    try {
      const path = await open({
        title: t("integrations.ssh.choosePublic"),
        filters: [
          { name: t("utils.ssh.filter.publicKeys"), extensions: ["pub"] },
          { name: t("utils.ssh.filter.allFiles"), extensions: ["*"] },
        ],
      });
      if (!path) return;
      setPaste(await sshReadTextFile(path));
      toast.info(t("integrations.ssh.publicLoaded"));
    } catch (error) {
      toast.error(normalizeCommandError(error).message);
    }
  };

  const addPrivate = async () => {
    try {
      const path = await open({ title: t("integrations.ssh.choosePrivate") });
      if (!path) return;
      const answer = await sshAgentAdd(path);
      if (!answer.success) return void toast.error(answer.message || t("integrations.ssh.addFailed"));
      toast.success(t("integrations.ssh.privateAdded"));
      await loadKeys();
      await link(path);
    } catch (error) {
      toast.error(normalizeCommandError(error).message);
    }
  };

  const scan = () => {
    const typed = emailField.trim();
    if (!typed.includes("@")) return void toast.error(t("integrations.ssh.scanInvalid"));
    setScanEmail(typed);
    toast.info(t("integrations.ssh.scanning", { email: typed }));
  };

  const linkedKey = keys.find((k) => k.path === linked);
  const linkedName = linkedKey?.name ?? (linked ? lastSegment(linked) || t("integrations.ssh.keyFallback") : "");
  const selectedKey = keys.find((k) => k.path === selected);
  const preview = (k: DetectedKey | undefined) => (k?.publicKey ? `${k.publicKey.slice(0, 48)}...` : "");

  return (
    <section className="account-ssh" data-testid="account-ssh">
      <p className="settings-row-hint">{t("integrations.ssh.optionalHint")}</p>
      {linked && !setupShown ? (
        <div className="account-ssh-connected">
          <strong>{t("integrations.ssh.connected")}</strong>
          <span>
            <b>{host}</b> · <b>{linkedName}</b>
          </span>
          <span className="mono">{preview(linkedKey)}</span>
          <SshStatusBadge platform={account.platform} keyPath={linked} />
          <span>{t("integrations.connected")}</span>
          <button type="button" className="btn small danger" disabled={busy !== null} onClick={() => void revoke()}>
            {busy === "revoking" ? t("integrations.ssh.revoking") : t("integrations.ssh.revoke")}
          </button>
          <button type="button" className="btn small" disabled={busy !== null} onClick={() => void addToProvider(linkedKey?.publicKey ?? selectedKey?.publicKey ?? null)}>
            {busy === "adding" ? t("integrations.ssh.adding") : t("integrations.ssh.addKeyTo", { name })}
          </button>
          <button type="button" className="btn small" onClick={() => setSetupShown(true)}>
            {t("integrations.ssh.change")}
          </button>
        </div>
      ) : (
        <div className="account-ssh-setup">
          {linked && (
            <button type="button" className="btn small" onClick={() => setSetupShown(false)}>
              {t("integrations.ssh.hideSetup")}
            </button>
          )}
          <label className="branch-field">
            <span>{t("integrations.ssh.scanLabel")}</span>
            <span className="clone-target-row">
              <input
                aria-label={t("integrations.ssh.scanAria")}
                value={emailField}
                placeholder={t("integrations.ssh.scanPlaceholder")}
                onChange={(e) => setEmailField(e.target.value)}
              />
              <button type="button" className="btn" onClick={scan}>
                {t("integrations.ssh.scan")}
              </button>
            </span>
            <span>{effectiveEmail ? t("integrations.ssh.matchingKeys", { email: effectiveEmail }) : t("integrations.ssh.enterEmail")}</span>
          </label>
          <div className="branch-field">
            <span>{t("integrations.ssh.profileKey")}</span>
            {suggestions.length === 0 ? (
              <p className="sidebar-empty">
                {effectiveEmail ? t("integrations.ssh.noKeysMatch", { email: effectiveEmail }) : t("integrations.ssh.enterEmailAbove")}
              </p>
            ) : (
              <>
                <select aria-label={t("integrations.ssh.detected")} value={selected ?? ""} onChange={(e) => setSelected(e.target.value)}>
                  {suggestions.map((s) => (
                    <option key={s.path} value={s.path}>
                      {s.path === linked ? t("integrations.ssh.activeKey", { label: s.label }) : s.label}
                    </option>
                  ))}
                </select>
                <span className="mono">{preview(selectedKey)}</span>
                {selected && <SshStatusBadge platform={account.platform} keyPath={selected} />}
                {finding && <span>{t("integrations.ssh.finding")}</span>}
                <span className="clone-target-row">
                  <button type="button" className="btn small" disabled={!selected || busy !== null} onClick={() => selected && void link(selected)}>
                    {busy === "saving" ? t("integrations.ssh.saving") : t("integrations.ssh.useFor", { host })}
                  </button>
                  <button type="button" className="btn small" disabled={busy !== null} onClick={() => void addToProvider(linkedKey?.publicKey ?? selectedKey?.publicKey ?? null)}>
                    {busy === "adding" ? t("integrations.ssh.adding") : t("integrations.ssh.addKeyTo", { name })}
                  </button>
                </span>
              </>
            )}
          </div>
          <label className="branch-field">
            <span>{t("integrations.ssh.pasteLabel")}</span>
            <textarea rows={3} className="mono" value={paste} placeholder={t("integrations.ssh.pastePlaceholder")} onChange={(e) => setPaste(e.target.value)} />
            <span className="clone-target-row">
              <button type="button" className="btn small" onClick={() => void match()}>
                {t("integrations.ssh.matchUse", { host })}
              </button>
              <button type="button" className="btn small" onClick={() => void loadPub()}>
                {t("integrations.ssh.loadPub")}
              </button>
            </span>
          </label>
          <div className="branch-field">
            <span>{t("integrations.ssh.generateLabel")}</span>
            <input value={title} placeholder={t("integrations.ssh.titlePlaceholder")} onChange={(e) => setTitle(e.target.value)} />
            <button type="button" className="btn small" disabled={busy !== null} onClick={() => void generate()}>
              {busy === "generating"
                ? t("integrations.ssh.generating")
                : t(account.platform === "azure" ? "integrations.ssh.generateFor" : "integrations.ssh.generateAndAdd", { name })}
            </button>
            {generated && (
              <>
                <span>{t("integrations.ssh.generated")}</span>
                <span className="mono">{generated}</span>
              </>
            )}
          </div>
          <div className="branch-field">
            <span>{t("integrations.ssh.addExisting")}</span>
            <button type="button" className="btn small" onClick={() => void addPrivate()}>
              {t("integrations.ssh.browsePrivate")}
            </button>
          </div>
        </div>
      )}
    </section>
  );
}

export const AccountSshKeyPanel = AccountSshSection;
