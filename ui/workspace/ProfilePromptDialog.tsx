// The question which profile a repository opens under. Drawn by the root over every view: a
// repository can be opened from anywhere (tab bar, palette, menu, links).
import { useEffect, useState, useSyncExternalStore } from "react";
import { t, useTranslations } from "../i18n";
import {
  answerProfilePrompt,
  getProfilePrompt,
  profileBadge,
  profileDisplayName,
  profilePromptText,
  subscribeProfilePrompt,
} from "./profiles";
import "./hub.css";

/** Asks which profile a repository should open under. */
export function ProfilePromptDialog() {
  useTranslations();
  const request = useSyncExternalStore(subscribeProfilePrompt, getProfilePrompt);
  const [choice, setChoice] = useState<string | null>(null);
  useEffect(() => setChoice(request?.suggestion.candidates[0]?.id ?? null), [request]);
  if (!request) return null;
  const options = [...request.suggestion.candidates, request.current];
  const folder = request.repoPath.split(/[/\\]/).filter(Boolean).pop() ?? request.repoPath;
  return (
    <div className="hub-modal" role="dialog" aria-modal="true" aria-labelledby="assign-profile-title" data-testid="profile-prompt">
      <div className="hub-modal-card">
        <h2 id="assign-profile-title">{t("modals.assignProfile.title")}</h2>
        <p className="hub-path">{folder}</p>
        <p>{profilePromptText(request.suggestion)}</p>
        <ul className="hub-profile-list">
          {options.map((p) => (
            <li key={p.id}>
              <button
                type="button"
                className={choice === p.id ? "hub-profile selected" : "hub-profile"}
                onClick={() => setChoice(p.id)}
                onDoubleClick={() => answerProfilePrompt(p.id)}
              >
                <span className="hub-badge" style={{ background: p.color }}>{profileBadge(p)}</span>
                <span>
                  {p.id === request.current.id
                    ? t("modals.assignProfile.stay", { name: profileDisplayName(p) })
                    : t("modals.assignProfile.switch", { name: profileDisplayName(p) })}
                  {p.email && <small>{p.email}</small>}
                </span>
              </button>
            </li>
          ))}
        </ul>
        <div className="hub-modal-actions">
          <button type="button" className="hub-button" onClick={() => answerProfilePrompt(null)}>{t("views.welcome.cancel")}</button>
          <button type="button" className="hub-button primary" disabled={!choice} onClick={() => answerProfilePrompt(choice)}>
            {t("modals.assignProfile.open")}
          </button>
        </div>
      </div>
    </div>
  );
}
