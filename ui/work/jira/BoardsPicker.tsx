// The board chooser: favourites, recent boards, then every board by project, with a search box.
import { useEffect, useRef, useState } from "react";
import { Check, Columns3, Star, Timer } from "lucide-react";
import { t } from "../../i18n";
import type { JiraBoard } from "../jira";

const TypeIcon = ({ board }: { board: JiraBoard }) => (board.type === "scrum" ? <Timer size={14} /> : <Columns3 size={14} />);

export function BoardsPicker({
  boards,
  value,
  recent,
  favorites,
  onPick,
  onToggleFavorite,
}: {
  boards: JiraBoard[];
  value: JiraBoard | undefined;
  recent: number[];
  favorites: number[];
  onPick: (board: JiraBoard) => void;
  onToggleFavorite: (board: JiraBoard) => void;
}) {
  const [open, setOpen] = useState(false);
  const [search, setSearch] = useState("");
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => !ref.current?.contains(e.target as Node) && setOpen(false);
    const onKey = (e: KeyboardEvent) => e.key === "Escape" && setOpen(false);
    document.addEventListener("mousedown", onDown);
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("mousedown", onDown);
      document.removeEventListener("keydown", onKey);
    };
  }, [open]);

  const q = search.trim().toLowerCase();
  const matching = boards.filter((b) => `${b.name} ${b.projectKey ?? ""} ${b.projectName ?? ""}`.toLowerCase().includes(q));
  const byId = (id: number) => matching.find((b) => b.id === id);
  const favs = favorites.map(byId).filter((b): b is JiraBoard => !!b);
  const recents = recent.filter((id) => !favorites.includes(id)).map(byId).filter((b): b is JiraBoard => !!b);
  const projects = new Map<string, JiraBoard[]>();
  for (const b of matching) {
    const head = b.projectName ? (b.projectKey ? `${b.projectName} (${b.projectKey})` : b.projectName) : t("views.jira.otherBoards");
    projects.set(head, [...(projects.get(head) ?? []), b]);
  }
  const sections: [string, JiraBoard[]][] = [
    [t("views.jira.favoriteBoards"), favs],
    [t("views.jira.recentBoards"), recents],
    ...projects.entries(),
  ].filter(([, list]) => list.length > 0) as [string, JiraBoard[]][];

  const pick = (b: JiraBoard) => {
    onPick(b);
    setOpen(false);
    setSearch("");
  };
  return (
    <div className="jira-picker" ref={ref}>
      <button type="button" className="jira-button" data-testid="jira-board-picker" onClick={() => setOpen(!open)}>
        {value && <TypeIcon board={value} />}
        {value?.name ?? t("views.jira.pickBoard")}
        {value?.projectName && <span className="jira-when">{value.projectName}</span>}
        {value && favorites.includes(value.id) && <Star size={12} className="tone-warning" />}
      </button>
      {open && (
        <div className="jira-popup" role="listbox" aria-label={t("views.jira.boards")}>
          <input className="jira-input" autoFocus value={search} placeholder={t("views.jira.searchBoards")} aria-label={t("views.jira.searchBoards")} onChange={(e) => setSearch(e.target.value)} />
          {sections.length === 0 && <p className="jira-empty">{t("views.jira.noBoards")}</p>}
          {sections.map(([head, list]) => (
            <div key={head}>
              <h5 className="jira-popup-head">{head}</h5>
              {list.map((b) => (
                <div key={b.id} className="jira-popup-row">
                  <button type="button" role="option" aria-selected={b.id === value?.id} className="jira-row" onClick={() => pick(b)}>
                    <TypeIcon board={b} />
                    <span className="jira-summary">{b.name}</span>
                    {b.projectKey && <span className="jira-key">{b.projectKey}</span>}
                    <span className="jira-when">{b.type === "scrum" ? "Scrum" : "Kanban"}</span>
                    {b.id === value?.id && <Check size={14} />}
                  </button>
                  <button type="button" className="jira-icon-button" title={t("views.jira.favoriteBoard")} aria-label={t("views.jira.favoriteBoard")} onClick={() => onToggleFavorite(b)}>
                    <Star size={12} className={favorites.includes(b.id) ? "tone-warning" : undefined} />
                  </button>
                </div>
              ))}
            </div>
          ))}
        </div>
      )}
    </div>
  );
}
