// A small mark of whether SSH works for a host and key: checked when shown, with a recheck button.
import { Check, Loader2, RefreshCw, X } from "lucide-react";
import { useEffect } from "react";
import { useTranslations } from "../i18n";
import { PLATFORM_SSH_HOSTS, sshHostOfUrl } from "./hosts";
import { checkHost, sshCheckKey, useSshStatusStore } from "./sshStatus";

export type SshStatusBadgeProps = {
  host?: string | null;
  platform?: string | null;
  keyPath?: string | null;
  remoteUrl?: string | null;
  repoPath?: string | null;
  showRecheck?: boolean;
  onRecheck?: () => void;
};

export function SshStatusBadge({ host, platform, keyPath, remoteUrl, repoPath, showRecheck = true, onRecheck }: SshStatusBadgeProps) {
  const { t } = useTranslations();
  const badgeHost = host || (platform ? PLATFORM_SSH_HOSTS[platform] : undefined) || sshHostOfUrl(remoteUrl) || null;
  const request = { host: badgeHost, keyPath: keyPath || null, remoteUrl: remoteUrl || null, repoPath: repoPath || null };
  const entry = useSshStatusStore((s) => s.entries[sshCheckKey(checkHost(request), request.keyPath)]);

  useEffect(() => {
    if (!badgeHost && !remoteUrl) return;
    // A check nobody pressed a button for never pins an unknown host's key.
    void useSshStatusStore.getState().check({ ...request, knownHostsOnly: true });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [badgeHost, keyPath, remoteUrl, repoPath]);

  if (!entry || entry.status === "skipped") return null;
  const shownHost = entry.host || badgeHost || "";
  const title =
    entry.status === "valid"
      ? t("shared.ssh.ok", { host: shownHost })
      : entry.status === "checking"
        ? t("shared.ssh.checking", { host: shownHost })
        : t("shared.ssh.failed", { host: shownHost, message: entry.message });
  const recheck = async () => {
    await useSshStatusStore.getState().check(request);
    onRecheck?.();
  };
  return (
    <span className={`ssh-badge ssh-badge-${entry.status}`} data-testid="ssh-badge" data-status={entry.status}>
      <span title={title} aria-label={title}>
        {entry.status === "checking" ? <Loader2 size={12} className="spin" /> : entry.status === "valid" ? <Check size={12} /> : <X size={12} />}
      </span>
      {showRecheck && (
        <button
          type="button"
          className="sidebar-section-action"
          title={t("shared.ssh.recheck")}
          aria-label={t("shared.ssh.recheck")}
          disabled={entry.status === "checking"}
          onClick={() => void recheck()}
        >
          <RefreshCw size={11} />
        </button>
      )}
    </span>
  );
}
