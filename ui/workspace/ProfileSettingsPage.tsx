// The profiles page of the settings: create, switch to and delete profiles.
import { useState } from "react";
import { t, tn, useTranslations } from "../i18n";
import { toast } from "../shell/toast";
import { PROFILE_PALETTE, profileBadge, profileDisplayName, switchProfile, useProfileStore } from "./profiles";
import { createProfileFromForm, deleteProfile, type ProfileForm } from "./profileForm";

const EMPTY_FORM: ProfileForm = { name: "", email: "", alias: "", initials: "", color: PROFILE_PALETTE[0] };

export function ProfileSettingsPage() {
  useTranslations();
  const profiles = useProfileStore((s) => s.profiles);
  const activeId = useProfileStore((s) => s.activeProfileId);
  const [form, setForm] = useState<ProfileForm | null>(null);
  const [problem, setProblem] = useState<string | null>(null);
  const [confirming, setConfirming] = useState<string | null>(null);

  const save = async () => {
    if (!form) return;
    const error = await createProfileFromForm(form);
    setProblem(error);
    if (!error) setForm(null);
  };
  const field = (key: keyof ProfileForm, label: string, extra: Record<string, unknown> = {}) => (
    <label className="profile-field">
      <span>{label}</span>
      <input value={form?.[key] ?? ""} onChange={(e) => setForm({ ...(form ?? EMPTY_FORM), [key]: e.target.value })} {...extra} />
    </label>
  );

  return (
    <div className="profile-page" data-testid="profile-settings">
      <button type="button" className="hub-button primary" onClick={() => setForm({ ...EMPTY_FORM })}>
        {t("settings.profiles.new")}
      </button>
      {form && (
        <form
          className="profile-form"
          onSubmit={(e) => {
            e.preventDefault();
            void save();
          }}
        >
          {field("name", t("settings.profiles.name"))}
          {field("email", t("settings.profiles.email"), { type: "email" })}
          {field("alias", t("settings.profiles.alias"))}
          {field("initials", t("settings.profiles.initials"), { maxLength: 2 })}
          <div className="profile-colors">
            {PROFILE_PALETTE.map((c) => (
              <button
                key={c}
                type="button"
                aria-label={c}
                className={form.color === c ? "hub-badge selected" : "hub-badge"}
                style={{ background: c }}
                onClick={() => setForm({ ...form, color: c })}
              />
            ))}
            <input type="color" aria-label={t("settings.profiles.customColor")} value={form.color} onChange={(e) => setForm({ ...form, color: e.target.value })} />
            <span className="hub-badge" style={{ background: form.color }}>
              {profileBadge({ initials: form.initials, name: form.name })}
            </span>
          </div>
          {problem && <p className="hub-missing" role="alert">{problem}</p>}
          <div className="hub-modal-actions">
            <button type="button" className="hub-button" onClick={() => setForm(null)}>{t("views.welcome.cancel")}</button>
            <button type="submit" className="hub-button primary">{t("settings.profiles.save")}</button>
          </div>
        </form>
      )}
      <ul className="hub-profile-list">
        {profiles.map((p) => (
          <li key={p.id}>
            <div
              role="button"
              tabIndex={0}
              className={p.id === activeId ? "hub-profile selected" : "hub-profile"}
              onClick={() =>
                void switchProfile({ targetProfileId: p.id }).then((r) => !r.success && toast.error(r.error || t("settings.profiles.switchFailed")))
              }
            >
              <span className="hub-badge" style={{ background: p.color }}>{profileBadge(p)}</span>
              <span>
                {profileDisplayName(p)}
                {p.alias && <small>{p.name}</small>}
                {p.isDefault && <small>{t("settings.profiles.defaultBadge")}</small>}
                <small>{p.email || t("settings.profiles.noEmail")}</small>
                <small>
                  {tn("settings.profiles.repoCount", p.repoPaths.length)} · {tn("settings.profiles.hostCount", p.sshConfig.hosts.length)}
                </small>
              </span>
              {!p.isDefault && (
                <button
                  type="button"
                  className="hub-link"
                  onClick={(e) => {
                    e.stopPropagation();
                    setConfirming(p.id);
                  }}
                >
                  {t("settings.profiles.delete")}
                </button>
              )}
            </div>
          </li>
        ))}
      </ul>
      {confirming && (
        <div className="hub-modal" role="alertdialog" aria-modal="true">
          <div className="hub-modal-card">
            <h2>{t("settings.profiles.deleteTitle")}</h2>
            <p>{t("settings.profiles.deleteBody", { name: profileDisplayName(profiles.find((p) => p.id === confirming) ?? { name: "" }) })}</p>
            <div className="hub-modal-actions">
              <button type="button" className="hub-button" onClick={() => setConfirming(null)}>{t("views.welcome.cancel")}</button>
              <button
                type="button"
                className="hub-button primary"
                onClick={() => {
                  const id = confirming;
                  setConfirming(null);
                  void deleteProfile(id).then((error) => error && toast.error(error));
                }}
              >
                {t("settings.profiles.delete")}
              </button>
            </div>
          </div>
        </div>
      )}
    </div>
  );
}
