import { AlertTriangle } from "lucide-react";
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { t } from "../i18n";

const MARGIN = 8;

/** A small confirmation at a point; a press outside or Escape closes it without confirming. */
export function PopConfirm(p: {
  x: number;
  y: number;
  message: string;
  confirmLabel: string;
  danger?: boolean;
  onConfirm: () => void;
  onCancel: () => void;
}) {
  const ref = useRef<HTMLDivElement>(null);
  const cancelRef = useRef<HTMLButtonElement>(null);
  const [pos, setPos] = useState({ left: p.x, top: p.y });
  const { onCancel } = p;

  useLayoutEffect(() => {
    const box = ref.current?.getBoundingClientRect();
    const w = box?.width ?? 0;
    const h = box?.height ?? 0;
    setPos({
      left: Math.max(MARGIN, Math.min(p.x, window.innerWidth - w - MARGIN)),
      top: Math.max(MARGIN, Math.min(p.y, window.innerHeight - h - MARGIN)),
    });
    cancelRef.current?.focus();
  }, [p.x, p.y]);

  useEffect(() => {
    const onDown = (e: MouseEvent) => {
      if (ref.current && !ref.current.contains(e.target as Node)) onCancel();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") onCancel();
    };
    document.addEventListener("mousedown", onDown);
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("mousedown", onDown);
      document.removeEventListener("keydown", onKey);
    };
  }, [onCancel]);

  return (
    <div ref={ref} className="pop-confirm" role="alertdialog" style={{ position: "fixed", left: pos.left, top: pos.top }}>
      <AlertTriangle size={16} aria-hidden />
      <p>{p.message}</p>
      <div className="pop-confirm-buttons">
        <button ref={cancelRef} onClick={p.onCancel}>
          {t("shared.cancel")}
        </button>
        <button className={p.danger ? "danger" : undefined} onClick={p.onConfirm}>
          {p.confirmLabel}
        </button>
      </div>
    </div>
  );
}
