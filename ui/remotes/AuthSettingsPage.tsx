// Settings → SSH & Auth: the active profile's host-to-key map (tested, saved into the managed block
// of ~/.ssh/config), and key generation.
import { CheckCircle2, XCircle } from "lucide-react";
import { Fragment, useEffect, useState, type ComponentType } from "react";
import { create } from "zustand";
import { useTranslations } from "../i18n";
import { normalizeCommandError, sshDetectKeys, sshKeygen, sshTestConnection, type SshKeyInfo } from "../shell/commands";
import { toast } from "../shell/toast";
import { useProfileStore, writeActiveProfileSSHConfig, type SshHost } from "../workspace/profiles";
import { workspaceServices } from "../workspace/services";
import { DEFAULT_SSH_HOST } from "./hosts";
import { SshStatusBadge } from "./SshStatusBadge";

/** Renders a hint's `code` and **bold** parts. */
export function HintText({ text }: { text: string }) {
  const parts = text.split(/(`[^`]+`|\*\*[^*]+\*\*)/g).filter((p) => p !== "");
  return (
    <>
      {parts.map((part, i) =>
        part.startsWith("`") ? (
          <code key={i}>{part.slice(1, -1)}</code>
        ) : part.startsWith("**") ? (
          <strong key={i}>{part.slice(2, -2)}</strong>
        ) : (
          <Fragment key={i}>{part}</Fragment>
        ),
      )}
    </>
  );
}

/** A key file name for a profile: "id_{type}_" and the profile id made safe, at most 24 characters. */
export function keyFileLabel(profileId: string): string {
  return (profileId || "default").replace(/[^A-Za-z0-9-]/g, "_").slice(0, 24);
}

/** Adds or replaces a host's entry, moving it to the end. */
export function withHost(hosts: SshHost[], host: string, identityFile: string): SshHost[] {
  return [...hosts.filter((h) => h.host !== host), { host, identityFile, identitiesOnly: true, user: "git" }];
}

const HOST_SUGGESTIONS: [string, string][] = [
  ["GitHub", "github.com"],
  ["GitLab", "gitlab.com"],
  ["Bitbucket", "bitbucket.org"],
  ["Azure DevOps", "ssh.dev.azure.com"],
  ["Azure (vs-ssh)", "vs-ssh.visualstudio.com"],
];

/** A place at the bottom of the page for the credential storage settings of the accounts area. */
export const useAuthPageSlots = create<{ bottom: ComponentType | null }>()(() => ({ bottom: null }));
export const registerAuthSettingsSlot = (view: ComponentType | null) => useAuthPageSlots.setState({ bottom: view });

type Result = { ok: boolean; message: string } | null;
const COPIED_MS = 3000;

export function AuthSettingsPage() {
  const { t, tn } = useTranslations();
  const profiles = useProfileStore((s) => s.profiles);
  const activeId = useProfileStore((s) => s.activeProfileId);
  const profile = profiles.find((p) => p.id === (activeId.trim() || "default")) ?? profiles[0];
  const Bottom = useAuthPageSlots((s) => s.bottom);
  const [loading, setLoading] = useState(true);
  const [keys, setKeys] = useState<SshKeyInfo[]>([]);
  const [hosts, setHosts] = useState<SshHost[]>(profile?.sshConfig.hosts ?? []);
  const [hostText, setHostText] = useState(DEFAULT_SSH_HOST);
  const [identity, setIdentity] = useState("");
  const [testing, setTesting] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [result, setResult] = useState<Result>(null);
  const [genOpen, setGenOpen] = useState(false);
  const [keyType, setKeyType] = useState<"ed25519" | "rsa">("ed25519");
  const [email, setEmail] = useState(profile?.email ?? "");
  const [passphrase, setPassphrase] = useState("");
  const [genError, setGenError] = useState("");
  const [generating, setGenerating] = useState(false);
  const [copied, setCopied] = useState(false);

  const loadKeys = async (select?: string) => {
    try {
      const found = await sshDetectKeys();
      setKeys(found);
      setIdentity((previous) => select ?? (previous || found[0]?.path || ""));
    } catch {
      // Without the key list hosts can still be removed and saved.
    }
  };
  useEffect(() => {
    void loadKeys().finally(() => setLoading(false));
  }, []);
  // The working copy follows the profile until the user saves.
  useEffect(() => {
    setHosts(profile?.sshConfig.hosts ?? []);
    if (profile?.email) setEmail(profile.email);
  }, [profile?.id, profile?.sshConfig, profile?.email]);

  const name = profile?.name || t("settings.auth.defaultName");

  const test = async (entry: SshHost) => {
    setTesting(entry.host);
    try {
      const answer = await sshTestConnection({ host: entry.host, keyPath: entry.identityFile, remoteUrl: `git@${entry.host}` });
      setResult({ ok: answer.success, message: answer.message });
    } catch (error) {
      setResult({ ok: false, message: normalizeCommandError(error).message });
    } finally {
      setTesting(null);
    }
  };

  const save = async () => {
    if (!profile) return;
    setSaving(true);
    try {
      useProfileStore.getState().updateProfileSSHConfig(profile.id, { ...profile.sshConfig, profileId: profile.id, hosts });
      if (await writeActiveProfileSSHConfig()) {
        setResult({ ok: true, message: tn("settings.auth.savedHosts", hosts.length, { name: profile.name || t("settings.auth.profileFallback") }) });
        toast.success(t("settings.auth.configSaved"));
      } else {
        setResult({ ok: false, message: t("settings.auth.writeFailed") });
      }
    } finally {
      setSaving(false);
    }
  };

  const generate = async () => {
    if (!email.trim()) return setGenError(t("settings.auth.emailRequired"));
    setGenerating(true);
    setGenError("");
    try {
      const answer = await sshKeygen(keyType, email.trim(), {
        passphrase: passphrase || null,
        filename: `id_${keyType}_${keyFileLabel(activeId.trim() || "default")}`,
      });
      if (!answer.success || !answer.path) return setGenError(answer.error || t("settings.auth.keygenFailed"));
      setGenOpen(false);
      setPassphrase("");
      await loadKeys(answer.path);
      if (answer.publicKey) {
        const copy = workspaceServices.copyText ?? ((text: string) => navigator.clipboard.writeText(text));
        // Not waited for: a clipboard that never answers must not hold the page.
        void copy(answer.publicKey).catch(() => undefined);
        setCopied(true);
        setTimeout(() => setCopied(false), COPIED_MS);
        toast.success(t("settings.auth.keyGeneratedCopied"));
      } else {
        toast.success(t("settings.auth.keyGenerated"));
      }
    } catch (error) {
      setGenError(normalizeCommandError(error).message);
    } finally {
      setGenerating(false);
    }
  };

  if (loading) return <p className="sidebar-empty">{t("settings.auth.loading")}</p>;
  return (
    <div className="auth-settings" data-testid="auth-settings">
      <h1 className="settings-page-title">{t("settings.auth.title")}</h1>
      <h2 className="auth-group-title">{t("settings.auth.profileConnections")}</h2>
      <p className="settings-row-hint">
        <HintText text={t("settings.auth.hostHint", { name })} />
      </p>
      {hosts.length === 0 ? (
        <p className="sidebar-empty">{t("settings.auth.noHosts")}</p>
      ) : (
        <ul className="auth-hosts" data-testid="auth-hosts">
          {hosts.map((h) => (
            <li key={h.host} className="auth-host" data-host={h.host}>
              <strong>{h.host}</strong>
              <SshStatusBadge host={h.host} keyPath={h.identityFile} showRecheck={false} />
              <span className="mono auth-identity">{h.identityFile}</span>
              <button type="button" className="btn small" disabled={testing !== null} onClick={() => void test(h)}>
                {testing === h.host ? t("settings.auth.testing") : t("settings.auth.test")}
              </button>
              <button type="button" className="btn small danger" onClick={() => setHosts(hosts.filter((x) => x.host !== h.host))}>
                {t("settings.auth.remove")}
              </button>
            </li>
          ))}
        </ul>
      )}
      <div className="auth-add">
        <label className="branch-field">
          <span>{t("settings.auth.host")}</span>
          <input className="mono" list="auth-host-suggestions" value={hostText} spellCheck={false} data-testid="auth-host" onChange={(e) => setHostText(e.target.value)} />
          <datalist id="auth-host-suggestions">
            {HOST_SUGGESTIONS.map(([label, value]) => (
              <option key={value} value={value} label={label} />
            ))}
          </datalist>
        </label>
        <label className="branch-field">
          <span>{t("settings.auth.identityFile")}</span>
          <select value={identity} data-testid="auth-identity" onChange={(e) => setIdentity(e.target.value)}>
            {keys.length === 0 ? (
              <option value="">{t("settings.auth.noKeys")}</option>
            ) : (
              keys.map((k) => (
                <option key={k.path} value={k.path}>
                  {k.name}
                </option>
              ))
            )}
          </select>
        </label>
        <button
          type="button"
          className="btn"
          disabled={!hostText.trim() || !identity}
          data-testid="auth-add-host"
          onClick={() => setHosts(withHost(hosts, hostText.trim(), identity))}
        >
          {t("settings.auth.addHost")}
        </button>
      </div>
      <div className="auth-actions">
        <button type="button" className="btn primary" disabled={saving} data-testid="auth-save" onClick={() => void save()}>
          {saving ? t("settings.auth.saving") : t("settings.auth.saveActivate")}
        </button>
        <button type="button" className="btn" data-testid="auth-generate-toggle" onClick={() => setGenOpen(!genOpen)}>
          {genOpen ? t("settings.auth.cancel") : t("settings.auth.generateKey")}
        </button>
        {copied && <span className="auth-copied">{t("settings.auth.publicKeyCopied")}</span>}
      </div>
      {result && (
        <p className={result.ok ? "auth-result ok" : "auth-result failed"} data-testid="auth-result">
          {result.ok ? <CheckCircle2 size={14} /> : <XCircle size={14} />} {result.message}
        </p>
      )}
      {genOpen && (
        <div className="auth-generate" data-testid="auth-generate">
          <label className="branch-field">
            <span>{t("settings.auth.type")}</span>
            <select value={keyType} onChange={(e) => setKeyType(e.target.value === "rsa" ? "rsa" : "ed25519")}>
              <option value="ed25519">{t("settings.auth.ed25519")}</option>
              <option value="rsa">RSA 4096</option>
            </select>
          </label>
          <label className="branch-field">
            <span>{t("settings.auth.emailComment")}</span>
            <input value={email} spellCheck={false} data-testid="auth-email" onChange={(e) => setEmail(e.target.value)} />
          </label>
          <label className="branch-field">
            <span>{t("settings.auth.passphraseOptional")}</span>
            <input type="password" value={passphrase} onChange={(e) => setPassphrase(e.target.value)} />
          </label>
          {genError && <p className="branch-field-problem">{genError}</p>}
          <button type="button" className="btn primary" disabled={generating} data-testid="auth-generate-run" onClick={() => void generate()}>
            {generating ? t("settings.auth.generating") : t("settings.auth.generateCopy")}
          </button>
        </div>
      )}
      {Bottom && <Bottom />}
    </div>
  );
}

export const GitAuthSettingsPage = AuthSettingsPage;
