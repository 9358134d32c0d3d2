import { useEffect, useRef, useState } from "react";
import { t } from "../i18n";
import { bootHooks, loadDistribution, type DownloadProgress } from "./boot";
import { formatBytes } from "./formatBytes";

type Props = { minDisplayMs?: number; isReady?: boolean; onComplete?: () => void };

const SETTLE_MS = 700;
const FADE_MS = 250;
const POLL_MS = 100;

/** Stands in for the splash window when the interface runs in a plain browser. */
export function InPageSplash({ minDisplayMs = 700, isReady = false, onComplete }: Props) {
  const [status, setStatus] = useState(() => t("splash.checkingUpdates", "Checking for updates..."));
  const [detail, setDetail] = useState(() => t("splash.verifyingMetadata", "Verifying release metadata"));
  const [downloading, setDownloading] = useState(false);
  const [progress, setProgress] = useState<DownloadProgress>({ percent: 0, transferred: 0, total: 0 });
  const [fading, setFading] = useState(false);
  const [hidden, setHidden] = useState(false);
  const mountedAt = useRef(Date.now());
  const live = useRef({ downloading: false, isReady, onComplete });
  live.current.isReady = isReady;
  live.current.onComplete = onComplete;

  useEffect(() => {
    let alive = true;
    const timers: ReturnType<typeof setTimeout>[] = [];
    const later = (fn: () => void) => timers.push(setTimeout(() => alive && fn(), SETTLE_MS));
    const preparing = () => t("splash.preparingWorkspace", "Preparing workspace...");
    const loadingRepos = () => t("splash.loadingRepos", "Loading repositories and preferences");
    const skipped = () => t("splash.updateCheckSkipped", "Update check skipped");

    void (async () => {
      const dist = await loadDistribution();
      if (!alive) return;
      const check = bootHooks.checkForUpdate;
      if (dist !== "direct" || !check) {
        setStatus(preparing());
        setDetail(dist !== "direct" ? loadingRepos() : skipped());
        if (dist === "direct") later(() => setDetail(loadingRepos()));
        return;
      }
      try {
        const result = await check();
        if (!alive) return;
        if (result.kind === "hard") {
          live.current.downloading = true;
          setDownloading(true);
          setStatus(t("splash.requiredUpdateDownloading", "Required update v{version} is downloading...", { version: result.version }));
          setDetail(t("splash.restartAfterInstall", "Dovrelan will restart automatically after installation"));
          try {
            await bootHooks.downloadAndInstallUpdate?.((p) => {
              if (!alive) return;
              setProgress(p);
              setStatus(
                p.total
                  ? t("views.splash.downloadingPercent", "Required update downloading... {percent}%", { percent: Math.round(p.percent) })
                  : t("views.splash.downloading", "Required update downloading..."),
              );
            });
          } catch (error) {
            if (!alive) return;
            live.current.downloading = false;
            setDownloading(false);
            setStatus(t("views.splash.updateFailed", "Required update failed: {error}", { error: String(error) }));
            setDetail(t("splash.retryFromNotifications", "Retry from Notifications after the app opens"));
          }
          return;
        }
        if (result.kind === "soft") {
          bootHooks.applyCheckResult?.(result);
          setStatus(t("splash.updateAvailable", "Update available — v{version}", { version: result.version }));
          setDetail(t("splash.installFromNotifications", "Install from Notifications when ready"));
        } else if (result.kind === "none") {
          setStatus(t("splash.upToDate", "You are up to date"));
          setDetail(t("splash.preparingWorkspace2", "Preparing workspace"));
        } else {
          setStatus(preparing());
          setDetail(skipped());
        }
        later(() => {
          setStatus(preparing());
          setDetail(loadingRepos());
        });
      } catch {
        if (!alive) return;
        setStatus(preparing());
        setDetail(skipped());
        later(() => setDetail(loadingRepos()));
      }
    })();
    return () => {
      alive = false;
      timers.forEach(clearTimeout);
    };
  }, []);

  useEffect(() => {
    let fadeTimer: ReturnType<typeof setTimeout> | undefined;
    const poll = setInterval(() => {
      const { downloading: busy, isReady: ready } = live.current;
      if (busy || !ready || Date.now() - mountedAt.current < minDisplayMs) return;
      clearInterval(poll);
      setFading(true);
      fadeTimer = setTimeout(() => {
        setHidden(true);
        live.current.onComplete?.();
      }, FADE_MS);
    }, POLL_MS);
    return () => {
      clearInterval(poll);
      clearTimeout(fadeTimer);
    };
  }, [minDisplayMs]);

  if (hidden) return null;
  const sized = downloading && !!progress.total;
  const shownDetail = downloading
    ? sized
      ? `${formatBytes(progress.transferred)} / ${formatBytes(progress.total ?? 0)}`
      : t("splash.preparingSecureDownload", "Preparing secure download...")
    : detail;
  return (
    <div className={`splash-container${fading ? " splash-fade-out" : ""}`} data-testid="in-page-splash">
      <div className="splash-content">
        <div className="splash-logo-wrapper">
          <img className="splash-logo-anim" src="/app-icon.svg" width={140} height={140} alt="" />
        </div>
        <div className="splash-welcome-text">Dovrelan v2</div>
        <div className="splash-status-text">{status}</div>
        <div className="splash-detail-text">{shownDetail}</div>
        {downloading && (
          <div className={`splash-progress-bar${sized ? "" : " splash-progress-indeterminate"}`}>
            <div className="splash-progress-fill" style={sized ? { width: `${progress.percent}%` } : undefined} />
          </div>
        )}
      </div>
    </div>
  );
}
