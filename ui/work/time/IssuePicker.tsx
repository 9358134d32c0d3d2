// A combo box for an issue key: typing narrows the known issues, a complete key is upper-cased, a
// short list asks the site after a pause, and the menu floats below the input.
import { Star } from "lucide-react";
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { useTranslations } from "../../i18n";
import { isIssueKey, LOOKUP_DELAY_MS, MENU_CLOSE_DELAY_MS, normalKey, pickerGroups, type PickerIssue } from "./worklogRules";

export type IssuePickerProps = {
  id: string;
  value: string;
  onChange: (text: string, issue?: PickerIssue) => void;
  issues: PickerIssue[];
  recent: PickerIssue[];
  favorites: string[];
  onToggleFavorite?: (key: string) => void;
  onLookup?: (text: string) => Promise<PickerIssue[]>;
  autoFocus?: boolean;
};

type MenuBox = { left: number; top: number; width: number; maxHeight: number };

const FOLLOW_EVENTS = ["resize", "scroll", "animationend", "transitionend"] as const;

/** Below the input with a 4-pixel gap, as wide as it, and as tall as the window leaves room for (160 to 340 pixels). */
export function menuBox(input: Pick<DOMRect, "left" | "bottom" | "width">, windowHeight: number): MenuBox {
  return { left: input.left, top: input.bottom + 4, width: input.width, maxHeight: Math.min(340, Math.max(160, windowHeight - input.bottom - 16)) };
}

export function IssuePicker(p: IssuePickerProps) {
  const { t } = useTranslations();
  const input = useRef<HTMLInputElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const [open, setOpen] = useState(false);
  const [highlight, setHighlight] = useState(0);
  const [looked, setLooked] = useState<PickerIssue[]>([]);
  const [searching, setSearching] = useState(false);
  const [box, setBox] = useState<MenuBox | null>(null);
  const closeTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const filter = p.value.trim().toLowerCase();
  const groups = useMemo(
    () => pickerGroups({ recent: p.recent, issues: p.issues, looked, favorites: p.favorites, filter }),
    [p.recent, p.issues, looked, p.favorites, filter],
  );
  const rows = groups.flatMap((g) => g.issues);
  const known = useMemo(() => [...p.recent, ...p.issues, ...looked], [p.recent, p.issues, looked]);
  const current = known.find((i) => i.key === p.value);

  useEffect(() => setHighlight(0), [filter]);

  // A short list asks the site, once the typing has paused; a newer change cancels the pending ask.
  const shown = rows.length;
  useEffect(() => {
    if (!p.onLookup || filter.length < 2 || shown > 3) return;
    let live = true;
    const timer = setTimeout(() => {
      setSearching(true);
      p.onLookup!(p.value.trim()).then(
        (found) => {
          if (!live) return;
          setLooked((prev) => [...prev, ...found.filter((f) => !prev.some((x) => x.key === f.key))]);
        },
        () => undefined, // a failed lookup only leaves the list as it is
      ).finally(() => live && setSearching(false));
    }, LOOKUP_DELAY_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [filter]);

  // The menu is fixed to the window, so it is placed again whenever the input may have moved: the
  // window resized, something scrolled (captured, so inner scrolling boxes count), an animation or
  // transition ended (the dialog opening), or the input narrowed to a known key.
  useLayoutEffect(() => {
    if (!open) return;
    const place = () => {
      const r = input.current?.getBoundingClientRect();
      if (r) setBox(menuBox(r, window.innerHeight));
    };
    place();
    for (const name of FOLLOW_EVENTS) window.addEventListener(name, place, true);
    return () => {
      for (const name of FOLLOW_EVENTS) window.removeEventListener(name, place, true);
    };
  }, [open, p.value]);

  useEffect(() => {
    list.current?.querySelector(`[data-row="${highlight}"]`)?.scrollIntoView?.({ block: "nearest" });
  }, [highlight]);

  useEffect(() => () => void (closeTimer.current && clearTimeout(closeTimer.current)), []);

  const type = (text: string) => {
    setOpen(true);
    if (isIssueKey(text)) {
      const key = normalKey(text);
      p.onChange(key, known.find((i) => i.key === key));
    } else p.onChange(text);
  };
  const pick = (issue: PickerIssue) => {
    p.onChange(issue.key, issue);
    setOpen(false);
  };

  const shownMenu = open && !!box && (rows.length > 0 || searching);
  const shownRef = useRef(shownMenu);
  shownRef.current = shownMenu;
  // The dialog around the picker closes on Escape from a window listener in the capture phase, which
  // an input's own handler never precedes. This one is added first (a child's effects run before its
  // parent's), so Escape in the open menu closes only the menu and goes no further.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || e.target !== input.current || !shownRef.current) return;
      e.preventDefault();
      e.stopImmediatePropagation();
      setOpen(false);
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, []);

  let index = -1;
  const menu =
    shownMenu
      ? createPortal(
          <div ref={list} className="time-picker-menu" role="listbox" style={{ position: "fixed", ...box }} onMouseDown={(e) => e.preventDefault()}>
            {groups.map((g) => (
              <div key={g.id} className="time-picker-group">
                <div className="time-picker-head">{t(`views.jira.picker.${g.id}`)}</div>
                {g.issues.map((issue) => {
                  index += 1;
                  const i = index;
                  const starred = p.favorites.includes(issue.key);
                  return (
                    <div
                      key={issue.key}
                      data-row={i}
                      role="option"
                      aria-selected={i === highlight}
                      className={i === highlight ? "time-picker-row active" : "time-picker-row"}
                      onMouseEnter={() => setHighlight(i)}
                      onClick={() => pick(issue)}
                    >
                      <span className="time-key">{issue.key}</span>
                      <span className="time-picker-summary">{issue.summary || "—"}</span>
                      {p.onToggleFavorite && (
                        <button
                          type="button"
                          className={starred ? "time-star on" : "time-star"}
                          aria-label={t(starred ? "views.jira.picker.unfavorite" : "views.jira.picker.favorite")}
                          title={t(starred ? "views.jira.picker.unfavorite" : "views.jira.picker.favorite")}
                          onClick={(e) => {
                            e.stopPropagation();
                            p.onToggleFavorite!(issue.key);
                          }}
                        >
                          <Star size={12} />
                        </button>
                      )}
                    </div>
                  );
                })}
              </div>
            ))}
            {searching && rows.length === 0 && <div className="time-picker-head">{t("views.jira.picker.searching")}</div>}
          </div>,
          document.body,
        )
      : null;

  return (
    <div className="time-picker">
      <input
        ref={input}
        id={p.id}
        className="modal-kit-input mono"
        role="combobox"
        aria-expanded={open}
        autoComplete="off"
        spellCheck={false}
        value={p.value}
        autoFocus={p.autoFocus}
        style={current?.summary ? { width: `${Math.max(p.value.length, 4) + 3}ch` } : undefined}
        onFocus={() => setOpen(true)}
        onBlur={() => {
          closeTimer.current = setTimeout(() => setOpen(false), MENU_CLOSE_DELAY_MS);
        }}
        onChange={(e) => type(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "ArrowDown") {
            e.preventDefault();
            if (!open) setOpen(true);
            else setHighlight((h) => Math.min(rows.length - 1, h + 1));
          } else if (e.key === "ArrowUp") {
            e.preventDefault();
            setHighlight((h) => Math.max(0, h - 1));
          } else if (e.key === "Enter" && open && rows[highlight]) {
            e.preventDefault();
            pick(rows[highlight]);
          }
        }}
      />
      {current?.summary && <span className="time-picker-current">{current.summary}</span>}
      {searching && <span className="time-spinner" aria-hidden="true" />}
      {menu}
    </div>
  );
}
