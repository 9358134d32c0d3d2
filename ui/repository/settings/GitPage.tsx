// Settings → Git Configuration: the active profile's identity (edited under Profiles) and the
// interface settings that pull, inline edits and the external merge and diff tools read.
import { useTranslations } from "../../i18n";
import { HintText } from "../../remotes/AuthSettingsPage";
import type { SettingsPageProps } from "../../shell/layout/registry";
import { Row, Switch } from "../../shell/settings/SettingsFrame";
import { useSettingsStore, type MergeDefault } from "../../shell/stores/settings";
import { useProfileStore } from "../../workspace/profiles";

export function GitSettingsPage({ onNavigate }: SettingsPageProps) {
  const { t } = useTranslations();
  const s = useSettingsStore();
  const profiles = useProfileStore((p) => p.profiles);
  const activeId = useProfileStore((p) => p.activeProfileId);
  const profile = profiles.find((p) => p.id === activeId) ?? profiles[0];

  return (
    <>
      <h1 className="settings-page-title">{t("settings.git.title")}</h1>
      <p className="settings-row-hint">
        <HintText text={t("settings.panel.gitIdentity")} />
      </p>
      <Row label={t("settings.git.activeProfile")} hint={t("settings.panel.activeHint", { name: profile?.name || t("settings.profiles.default") })}>
        <span className="settings-value" data-testid="git-active-profile">
          <strong>{profile?.name || "—"}</strong>
          {" · "}
          {profile?.email || t("settings.panel.noEmail")}
        </span>
        <button type="button" className="btn" onClick={() => onNavigate("profiles")}>
          {t("settings.git.manageProfiles")}
        </button>
      </Row>
      <hr className="settings-divider" />
      <Row label={t("settings.git.pullDefault")} hint={t("settings.git.pullDefaultHint")}>
        <select aria-label={t("settings.git.pullDefault")} value={s.mergeDefault} onChange={(e) => s.setMergeDefault(e.target.value as MergeDefault)}>
          <option value="git-config">{t("settings.git.pullDefault.gitConfig")}</option>
          <option value="merge">{t("settings.panel.merge")}</option>
          <option value="rebase">{t("settings.panel.rebase")}</option>
          <option value="fast-forward">{t("settings.panel.fastForward")}</option>
        </select>
      </Row>
      <Row label={t("settings.git.pullLocalChanges")} hint={t("settings.git.pullLocalChangesHint")}>
        <select
          aria-label={t("settings.git.pullLocalChanges")}
          value={s.pullWithLocalChanges}
          onChange={(e) => s.setPullWithLocalChanges(e.target.value as "ask" | "stash")}
        >
          <option value="ask">{t("settings.git.pullLocalChanges.ask")}</option>
          <option value="stash">{t("settings.git.pullLocalChanges.stash")}</option>
        </select>
      </Row>
      <Row label={t("settings.git.autoStageOnSave")} hint={t("settings.git.autoStageOnSaveHint")}>
        <Switch checked={s.autoStageOnSave} onChange={s.toggleAutoStageOnSave} label={t("settings.git.autoStageOnSave")} />
      </Row>
      <hr className="settings-divider" />
      <Row label={t("settings.git.mergeToolMode")} hint={t("settings.git.mergeToolModeHint")}>
        <select
          aria-label={t("settings.git.mergeToolMode")}
          value={s.mergeToolMode}
          onChange={(e) => s.setMergeToolMode(e.target.value as "git_mergetool" | "custom")}
        >
          <option value="git_mergetool">{t("settings.git.mergeToolGit")}</option>
          <option value="custom">{t("settings.git.mergeToolCustom")}</option>
        </select>
      </Row>
      {s.mergeToolMode === "custom" && (
        <Row label={t("settings.git.mergeToolCommand")} hint="{path} {repo}">
          <input
            type="text"
            aria-label={t("settings.git.mergeToolCommand")}
            value={s.mergeToolCommand}
            placeholder='code --wait "{path}"'
            spellCheck={false}
            onChange={(e) => s.setMergeToolCommand(e.target.value)}
          />
        </Row>
      )}
      <Row label={t("settings.git.diffToolMode")} hint={t("settings.git.diffToolModeHint")}>
        <select
          aria-label={t("settings.git.diffToolMode")}
          value={s.diffToolMode}
          onChange={(e) => s.setDiffToolMode(e.target.value as "git_difftool" | "custom")}
        >
          <option value="git_difftool">{t("settings.git.diffToolGit")}</option>
          <option value="custom">{t("settings.git.mergeToolCustom")}</option>
        </select>
      </Row>
      {s.diffToolMode === "custom" && (
        <Row label={t("settings.git.diffToolCommand")} hint="{old} {new} {path} {repo}">
          <input
            type="text"
            aria-label={t("settings.git.diffToolCommand")}
            value={s.diffToolCommand}
            placeholder='code --wait --diff "{old}" "{new}"'
            spellCheck={false}
            onChange={(e) => s.setDiffToolCommand(e.target.value)}
          />
        </Row>
      )}
    </>
  );
}
