// A searchable model picker: the current model while closed, a filter while open.
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { useTranslations } from "../i18n";
import { filterModels } from "./settingsPage";

export type ModelComboboxProps = {
  id: string;
  value: string;
  models: string[];
  loading: boolean;
  onChange: (model: string) => void;
  onOpen: () => void;
};

export function ModelCombobox({ id, value, models, loading, onChange, onOpen }: ModelComboboxProps) {
  const { t } = useTranslations();
  const [open, setOpen] = useState(false);
  const [filter, setFilter] = useState("");
  const [highlight, setHighlight] = useState(0);
  const field = useRef<HTMLInputElement>(null);
  const list = useRef<HTMLUListElement>(null);
  const entries = open ? filterModels(models, filter) : [];

  const show = (typed: string | null) => {
    if (!open) {
      setOpen(true);
      onOpen();
    }
    if (typed === null) {
      setFilter("");
      setHighlight(Math.max(0, filterModels(models, "").indexOf(value)));
    } else {
      setFilter(typed);
      setHighlight(0);
    }
  };

  const choose = (model: string) => {
    setOpen(false);
    setFilter("");
    onChange(model);
    // The chosen name is selected, so typing again replaces it.
    setTimeout(() => field.current?.select(), 0);
  };

  useEffect(() => {
    if (open) list.current?.children[highlight]?.scrollIntoView?.({ block: "nearest" });
  }, [open, highlight]);

  const onKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      if (!open) return show(null);
      const step = e.key === "ArrowDown" ? 1 : -1;
      setHighlight((h) => Math.min(Math.max(h + step, 0), Math.max(entries.length - 1, 0)));
    } else if (e.key === "Enter") {
      if (!open) return;
      e.preventDefault();
      if (entries[highlight] !== undefined) choose(entries[highlight]);
    } else if (e.key === "Escape" && open) {
      e.preventDefault();
      e.stopPropagation();
      setOpen(false);
      setFilter("");
    }
  };

  return (
    <div className="ai-model-combobox">
      <input
        ref={field}
        id={id}
        type="text"
        role="combobox"
        aria-expanded={open}
        aria-controls={`${id}-list`}
        autoComplete="off"
        value={open ? filter : value}
        placeholder={open ? value || t("settings.ai.searchModels") : t("settings.ai.selectModel")}
        onFocus={() => show(null)}
        onClick={() => !open && show(null)}
        onChange={(e) => show(e.target.value)}
        onKeyDown={onKey}
        onBlur={() => {
          setOpen(false);
          setFilter("");
        }}
      />
      {open && (
        <ul ref={list} id={`${id}-list`} role="listbox" className="ai-model-list">
          {entries.map((model, i) => (
            <li
              key={model || "\0default"}
              role="option"
              aria-selected={i === highlight}
              className={i === highlight ? "highlight" : undefined}
              onMouseDown={(e) => {
                e.preventDefault();
                choose(model);
              }}
            >
              {model || t("settings.ai.modelDefault")}
            </li>
          ))}
          {entries.length === 0 && !loading && <li className="ai-model-empty">{t("settings.ai.noMatchingModels")}</li>}
          {loading && <li className="ai-model-empty">{t("settings.ai.loadingModels")}</li>}
        </ul>
      )}
    </div>
  );
}
