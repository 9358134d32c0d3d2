import { useLayoutEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { AlertTriangle, Check, Info, X } from "lucide-react";
import { useTranslations } from "../i18n";
import { useRepoStore } from "./stores/repo";
import { pauseToast, resumeToast, useToastStore, type ToastType } from "./toast";
import { useFailureStore } from "./notifications/failures";
import { TOAST_OFFSETS, toastOffsets, type Offsets } from "./toastPlacement";

// How often the column looks again for actions that a view opened or moved under it meanwhile.
const PLACE_EVERY_MS = 250;

/** Keeps the toast column clear of the buttons marked as a view's main action. */
function usePlacement(shown: boolean): [React.RefObject<HTMLDivElement | null>, Offsets] {
  const column = useRef<HTMLDivElement>(null);
  const [offsets, setOffsets] = useState<Offsets>(TOAST_OFFSETS);
  useLayoutEffect(() => {
    if (!shown) return;
    const place = () => {
      const el = column.current;
      if (!el) return;
      const actions = [...document.querySelectorAll("[data-main-action]")]
        .map((a) => a.getBoundingClientRect())
        .filter((r) => r.width > 0 && r.height > 0);
      const next = toastOffsets({ width: window.innerWidth, height: window.innerHeight }, { width: el.offsetWidth, height: el.offsetHeight }, actions);
      setOffsets((now) => (now.right === next.right && now.bottom === next.bottom ? now : next));
    };
    place();
    const timer = setInterval(place, PLACE_EVERY_MS);
    window.addEventListener("resize", place);
    return () => {
      clearInterval(timer);
      window.removeEventListener("resize", place);
    };
  });
  return [column, offsets];
}

const ICONS: Record<ToastType, typeof Check> = { success: Check, error: X, warning: AlertTriangle, info: Info };

export function ToastContainer() {
  const { t } = useTranslations();
  const toasts = useToastStore((s) => s.toasts);
  const remove = useToastStore((s) => s.remove);
  const repoId = useRepoStore((s) => s.repoId);
  const [column, offsets] = usePlacement(toasts.length > 0);
  if (toasts.length === 0) return null;
  return createPortal(
    <div className="toast-container" role="region" aria-label={t("utils.toast.notifications")} ref={column} style={offsets}>
      {/* Newest first in a reversed column: the newest toast sits nearest the bottom. */}
      {[...toasts].reverse().map((item) => {
        const Icon = ICONS[item.type];
        return (
          <div
            key={item.id}
            className={`toast toast-${item.type} animate-slide-up`}
            role={item.type === "error" ? "alert" : "status"}
            onMouseEnter={() => pauseToast(item.id)}
            onMouseLeave={() => resumeToast(item.id)}
          >
            <span className="toast-icon" aria-hidden="true">
              <Icon size={14} strokeWidth={2.5} />
            </span>
            {/* Raised for another repository than the one shown now: says which, above the message. */}
            {item.repo && item.repo.id !== repoId ? (
              <span className="toast-text">
                <span className="toast-repo" data-testid="toast-repo">
                  {t("utils.toast.inRepo", { name: item.repo.name })}
                </span>
                <span className="toast-message">{item.message}</span>
              </span>
            ) : (
              <span className="toast-message">{item.message}</span>
            )}
            {item.failureId && (
              <button type="button" className="toast-details" onClick={() => useFailureStore.getState().reveal(item.failureId!)}>
                {t("utils.toast.gitOutput")}
              </button>
            )}
            {item.action && (
              <button
                type="button"
                className="toast-action"
                onClick={() => {
                  remove(item.id);
                  item.action?.onClick();
                }}
              >
                {item.action.label}
              </button>
            )}
            <button
              type="button"
              className="toast-dismiss"
              aria-label={t("utils.toast.dismiss")}
              onClick={() => remove(item.id)}
            >
              <X size={14} />
            </button>
          </div>
        );
      })}
    </div>,
    document.body,
  );
}
