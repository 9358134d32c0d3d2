// A text field with a filtered drop-down of branch names, for the title bar's switcher and for
// forms that ask for a branch.
import { useEffect, useRef, useState } from "react";
import { useTranslations } from "../../i18n";

export type ComboBranch = { name: string; remote?: string | null; remote_name?: string | null };

const remoteOfEntry = (b: ComboBranch) => b.remote ?? b.remote_name ?? null;

/** Local branches whose name holds the text; with origin scope, then origin's branches not yet listed. */
export function comboOptions(branches: ComboBranch[], text: string, originScope = false): string[] {
  const q = text.trim().toLowerCase();
  const hit = (b: ComboBranch) => b.name.toLowerCase().includes(q);
  const out = branches.filter((b) => !remoteOfEntry(b) && hit(b)).map((b) => b.name);
  if (originScope) {
    for (const b of branches) if (remoteOfEntry(b) === "origin" && hit(b) && !out.includes(b.name)) out.push(b.name);
  }
  return [...new Set(out)];
}

export function BranchCombobox(p: {
  branches: ComboBranch[];
  value: string;
  onChange: (name: string) => void;
  disabled?: boolean;
  placeholder?: string;
  originScope?: boolean;
  ariaLabel?: string;
  className?: string;
  testId?: string;
}) {
  const { t } = useTranslations();
  const [text, setText] = useState(p.value);
  const [open, setOpen] = useState(false);
  const [typed, setTyped] = useState(false);
  const [highlight, setHighlight] = useState(0);
  const box = useRef<HTMLDivElement>(null);
  // Focus selects the name shown, so typing replaces it; the click that focused must not then
  // drop the selection by placing the caret.
  const justFocused = useRef(false);

  useEffect(() => setText(p.value), [p.value]);

  // The list filters by what was typed; opening it with the picked value shown lists everything.
  const options = comboOptions(p.branches, typed ? text : "", p.originScope);

  const openList = () => {
    if (!open) setHighlight(0);
    setOpen(true);
  };
  const restore = () => {
    setOpen(false);
    setTyped(false);
    setHighlight(0);
    setText(p.value);
  };
  const take = (name: string) => {
    setOpen(false);
    setTyped(false);
    setHighlight(0);
    setText(name);
    p.onChange(name);
  };

  useEffect(() => {
    if (!open) return;
    const down = (e: MouseEvent) => {
      if (!box.current?.contains(e.target as Node)) restore();
    };
    document.addEventListener("mousedown", down);
    return () => document.removeEventListener("mousedown", down);
  });

  return (
    <div className={`branch-combobox ${p.className ?? ""}`} ref={box}>
      <input
        role="combobox"
        aria-expanded={open}
        aria-autocomplete="list"
        aria-label={p.ariaLabel}
        data-testid={p.testId}
        className="branch-combobox-input"
        value={text}
        disabled={p.disabled}
        placeholder={p.placeholder ?? "Select branch…"}
        spellCheck={false}
        autoComplete="off"
        onFocus={(e) => {
          e.currentTarget.select();
          justFocused.current = true;
          openList();
        }}
        onMouseUp={(e) => {
          if (justFocused.current) e.preventDefault();
          justFocused.current = false;
        }}
        onChange={(e) => {
          setText(e.target.value);
          setTyped(true);
          setHighlight(0);
          setOpen(true);
        }}
        onKeyDown={(e) => {
          if (e.key === "ArrowDown") {
            e.preventDefault();
            if (!open) return openList();
            setHighlight((i) => Math.min(Math.max(0, options.length - 1), i + 1));
          } else if (e.key === "ArrowUp") {
            e.preventDefault();
            setHighlight((i) => Math.max(0, i - 1));
          } else if (e.key === "Enter") {
            e.preventDefault();
            if (!open) return openList();
            if (options[highlight] !== undefined) take(options[highlight]);
          } else if (e.key === "Escape" && open) {
            e.preventDefault();
            e.stopPropagation();
            restore();
          }
        }}
      />
      {open && (
        <ul className="branch-combobox-list" role="listbox">
          {options.length === 0 ? (
            <li className="branch-combobox-empty">{t("shared.noMatchingBranches")}</li>
          ) : (
            options.map((name, i) => (
              <li
                key={name}
                role="option"
                aria-selected={name === p.value}
                className={`${i === highlight ? "highlight" : ""}${name === p.value ? " selected" : ""}`}
                onMouseEnter={() => setHighlight(i)}
                onMouseDown={(e) => {
                  e.preventDefault();
                  take(name);
                }}
              >
                {name}
              </li>
            ))
          )}
        </ul>
      )}
    </div>
  );
}
