import { useEffect, useRef, useState } from "react";
import { useTranslations } from "../../i18n";
import { checkoutBranch, listBranches } from "../../workspace/actions";
import { useRepoStore } from "../stores/repo";
import { toast } from "../toast";

/** Local branch names whose name contains the filter, case-insensitively; an empty filter keeps all. */
export function filterBranchNames(names: string[], filter: string): string[] {
  const q = filter.trim().toLowerCase();
  return q ? names.filter((n) => n.toLowerCase().includes(q)) : names;
}

export function BranchSwitcher({ scope = "local" }: { scope?: "local" | "origin" }) {
  const { t } = useTranslations();
  const repoId = useRepoStore((s) => s.repoId);
  const branch = useRepoStore((s) => s.branch);
  const epoch = useRepoStore((s) => s.branchListEpoch);
  const [names, setNames] = useState<string[]>([]);
  const [text, setText] = useState(branch);
  const [open, setOpen] = useState(false);
  const [filter, setFilter] = useState("");
  const [highlight, setHighlight] = useState(0);
  const [busy, setBusy] = useState(false);
  const box = useRef<HTMLDivElement>(null);

  useEffect(() => setText(branch), [branch]);
  useEffect(() => {
    if (!repoId) return;
    let live = true;
    void listBranches(repoId).then((r) => {
      if (!live || !r.ok) return;
      const local = r.branches.filter((b) => !b.is_remote).map((b) => b.name);
      const origin = scope === "origin" ? r.branches.filter((b) => b.remote_name === "origin").map((b) => b.name.replace(/^origin\//, "")) : [];
      setNames([...new Set([...local, ...origin])]);
    });
    return () => {
      live = false;
    };
  }, [repoId, branch, epoch, scope]);

  const close = () => {
    setOpen(false);
    setFilter("");
    setText(branch);
  };
  useEffect(() => {
    if (!open) return;
    const down = (e: MouseEvent) => {
      if (!box.current?.contains(e.target as Node)) close();
    };
    document.addEventListener("mousedown", down);
    return () => document.removeEventListener("mousedown", down);
  });

  const shown = filterBranchNames(names, filter);
  const pick = async (name: string) => {
    setOpen(false);
    setFilter("");
    if (name === branch) return setText(branch);
    setText(name);
    setBusy(true);
    try {
      const result = await checkoutBranch(name);
      if (result.success) toast.success(t("layout.switcher.switched", { name }));
      else {
        toast.error(result.error || t("layout.switcher.failed"));
        setText(useRepoStore.getState().branch);
      }
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="branch-switcher titlebar-no-drag" ref={box}>
      <input
        role="combobox"
        aria-expanded={open}
        aria-label={t("layout.switcher.label")}
        data-testid="branch-switcher"
        className="branch-switcher-input"
        value={text}
        disabled={busy}
        placeholder={branch || t("layout.switcher.placeholder")}
        onFocus={() => {
          setOpen(true);
          setHighlight(0);
        }}
        onChange={(e) => {
          setText(e.target.value);
          setFilter(e.target.value);
          setHighlight(0);
          setOpen(true);
        }}
        onKeyDown={(e) => {
          if (e.key === "ArrowDown") {
            e.preventDefault();
            setOpen(true);
            setHighlight((i) => Math.min(Math.max(0, shown.length - 1), i + 1));
          } else if (e.key === "ArrowUp") {
            e.preventDefault();
            setHighlight((i) => Math.max(0, i - 1));
          } else if (e.key === "Enter") {
            e.preventDefault();
            if (shown[highlight]) void pick(shown[highlight]);
          } else if (e.key === "Escape") {
            e.preventDefault();
            e.stopPropagation();
            close();
            (e.target as HTMLInputElement).blur();
          }
        }}
      />
      {open && (
        <ul className="branch-switcher-list" role="listbox">
          {shown.length === 0 ? (
            <li className="branch-switcher-empty">{t("shared.noMatchingBranches")}</li>
          ) : (
            shown.map((name, i) => (
              <li
                key={name}
                role="option"
                aria-selected={i === highlight}
                className={i === highlight ? "highlight" : ""}
                onMouseDown={(e) => {
                  e.preventDefault();
                  void pick(name);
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
