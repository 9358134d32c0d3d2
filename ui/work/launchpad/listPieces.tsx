// What the launchpad's two list tabs share: the search field, the refresh button, the error lines
// and the group heads that fold their rows away.
import { useState, type ReactNode } from "react";
import { AlertTriangle, ChevronDown, ChevronRight, RefreshCw } from "lucide-react";
import { t } from "../../i18n";
import "./lists.css";

export function SearchField({ value, label, onChange, testid }: { value: string; label: string; onChange: (text: string) => void; testid: string }) {
  return <input className="lp-search" type="search" value={value} placeholder={label} aria-label={label} onChange={(e) => onChange(e.target.value)} data-testid={testid} />;
}

/** A labelled choice that narrows the list to one source; "" is every source. */
export function FilterSelect(props: {
  label: string;
  allLabel: string;
  value: string;
  options: { value: string; label: string }[];
  onChange: (value: string) => void;
  testid: string;
}) {
  return (
    <label className="lp-label">
      {props.label}
      <select className="lp-select" value={props.value} onChange={(e) => props.onChange(e.target.value)} data-testid={props.testid}>
        <option value="">{props.allLabel}</option>
        {props.options.map((o) => (
          <option key={o.value} value={o.value}>
            {o.label}
          </option>
        ))}
      </select>
    </label>
  );
}

export function RefreshButton({ loading, onClick, testid }: { loading: boolean; onClick: () => void; testid: string }) {
  return (
    <button type="button" className="lp-button" disabled={loading} onClick={onClick} data-testid={testid}>
      <RefreshCw size={14} className={loading ? "spin" : undefined} /> {t("views.pr.refresh")}
    </button>
  );
}

export function ErrorLines({ lines, testid }: { lines: string[]; testid: string }) {
  return (
    <>
      {lines.map((line) => (
        <p key={line} className="lp-error" data-testid={testid}>
          <AlertTriangle size={14} /> {line}
        </p>
      ))}
    </>
  );
}

/** Which groups are folded; all start open. */
export function useFolded(): { folded: (id: string) => boolean; toggle: (id: string) => void } {
  const [shut, setShut] = useState<Set<string>>(new Set());
  const toggle = (id: string) =>
    setShut((shown) => {
      const next = new Set(shown);
      if (!next.delete(id)) next.add(id);
      return next;
    });
  return { folded: (id) => shut.has(id), toggle };
}

export function GroupHead({ shut, mark, label, count, onToggle }: { shut: boolean; mark: ReactNode; label: string; count: number; onToggle: () => void }) {
  return (
    <button type="button" className="lp-group-head" aria-expanded={!shut} onClick={onToggle}>
      {shut ? <ChevronRight size={14} /> : <ChevronDown size={14} />}
      {mark}
      <span className="lp-group-label">{label}</span>
      <span className="lp-count">{count}</span>
    </button>
  );
}
