// The dialog frame and form fields that the account views and other dialogs share.
import { Eye, EyeOff, X } from "lucide-react";
import { useEffect, useRef, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { t } from "../i18n";
import { focusOnOpen } from "../shell/dialogStack";
import "./accounts.css";

export type ModalFrameProps = {
  title: ReactNode;
  children?: ReactNode;
  onClose: () => void;
  width?: number;
  footer?: ReactNode;
  onSubmit?: () => void;
  testId?: string;
};

/** A dimmed overlay with one centred card, drawn at the end of the body above everything else. */
export function ModalFrame({ title, children, onClose, width = 440, footer, onSubmit, testId }: ModalFrameProps) {
  const close = useRef(onClose);
  close.current = onClose;
  const card = useRef<HTMLDivElement>(null);
  useEffect(() => focusOnOpen(card.current), []);
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      event.preventDefault();
      event.stopPropagation();
      close.current();
    };
    // Capture on the window: Escape anywhere closes the frame and goes no further.
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, []);
  const content = (
    <>
      <div className="modal-kit-body">{children}</div>
      {footer && <div className="modal-kit-footer">{footer}</div>}
    </>
  );
  return createPortal(
    <div className="modal-kit-overlay" data-testid="modal-overlay" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div ref={card} className="modal-kit-card" role="dialog" aria-modal="true" data-testid={testId} style={{ width: `min(${width}px, 94vw)` }}>
        <div className="modal-kit-header">
          <h2 className="modal-kit-title">{title}</h2>
          <button type="button" className="modal-kit-close" aria-label={t("shared.close")} onClick={onClose}>
            <X size={16} />
          </button>
        </div>
        {onSubmit ? (
          <form
            className="modal-kit-form"
            onSubmit={(event) => {
              event.preventDefault();
              onSubmit();
            }}
          >
            {content}
            {/* Enter in a field submits even when the caller's buttons are all plain ones. */}
            <button type="submit" className="modal-kit-implicit-submit" tabIndex={-1} aria-hidden="true" />
          </form>
        ) : (
          content
        )}
      </div>
    </div>,
    document.body,
  );
}

/** Names, paths and keys are not prose: no capitalisation, correction, completion or spell check. */
const quietInput = {
  autoCapitalize: "off",
  autoCorrect: "off",
  autoComplete: "off",
  spellCheck: false,
  lang: "zxx",
} as const;

export function ModalField(p: {
  label: ReactNode;
  value: string;
  onChange: (value: string) => void;
  placeholder?: string;
  autoFocus?: boolean;
  type?: string;
  mono?: boolean;
}) {
  return (
    <label className="modal-kit-field">
      <span className="modal-kit-label">{p.label}</span>
      <input
        {...quietInput}
        type={p.type ?? "text"}
        className={p.mono ? "modal-kit-input mono" : "modal-kit-input"}
        value={p.value}
        placeholder={p.placeholder}
        autoFocus={p.autoFocus}
        onChange={(e) => p.onChange(e.target.value)}
      />
    </label>
  );
}

export function ModalCheckbox({ label, checked, onChange }: { label: ReactNode; checked: boolean; onChange: (checked: boolean) => void }) {
  return (
    <label className="modal-kit-checkbox">
      <input type="checkbox" checked={checked} onChange={(e) => onChange(e.target.checked)} />
      <span>{label}</span>
    </label>
  );
}

export function ModalButton(p: {
  variant?: "primary" | "secondary" | "danger";
  onClick?: () => void;
  disabled?: boolean;
  type?: "button" | "submit";
  children: ReactNode;
  testId?: string;
  title?: string;
}) {
  return (
    <button
      type={p.type ?? "button"}
      className={`modal-kit-button ${p.variant ?? "secondary"}`}
      title={p.title}
      disabled={p.disabled}
      onClick={p.onClick}
      data-testid={p.testId}
    >
      {p.children}
    </button>
  );
}

export function PasswordInput(p: {
  value: string;
  onChange: (value: string) => void;
  placeholder?: string;
  autoFocus?: boolean;
  disabled?: boolean;
  ariaLabel?: string;
  testId?: string;
}) {
  const [shown, setShown] = useState(false);
  return (
    <div className="password-input">
      <input
        {...quietInput}
        type={shown ? "text" : "password"}
        className="modal-kit-input mono"
        value={p.value}
        placeholder={p.placeholder}
        autoFocus={p.autoFocus}
        disabled={p.disabled}
        aria-label={p.ariaLabel}
        data-testid={p.testId}
        onChange={(e) => p.onChange(e.target.value)}
      />
      <button
        type="button"
        className="password-toggle"
        tabIndex={-1}
        title={shown ? t("shared.hide") : t("shared.show")}
        aria-label={shown ? t("shared.hide") : t("shared.show")}
        onClick={() => setShown((v) => !v)}
      >
        {shown ? <EyeOff size={14} /> : <Eye size={14} />}
      </button>
    </div>
  );
}
