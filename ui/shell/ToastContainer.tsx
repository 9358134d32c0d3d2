import { createPortal } from "react-dom";
import { AlertTriangle, Check, Info, X } from "lucide-react";
import { useTranslations } from "../i18n";
import { pauseToast, resumeToast, useToastStore, type ToastType } from "./toast";

const ICONS: Record<ToastType, typeof Check> = { success: Check, error: X, warning: AlertTriangle, info: Info };

export function ToastContainer() {
  const { t } = useTranslations();
  const toasts = useToastStore((s) => s.toasts);
  const remove = useToastStore((s) => s.remove);
  if (toasts.length === 0) return null;
  return createPortal(
    <div className="toast-container" role="region" aria-label={t("utils.toast.notifications")}>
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
            <span className="toast-message">{item.message}</span>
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
