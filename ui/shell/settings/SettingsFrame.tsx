import { Cloud, Code2, GitBranch, Keyboard, KeyRound, Palette, PenLine, Plug, Settings, Sparkles, Bot, Users, CalendarDays } from "lucide-react";
import { useEffect, useState, type ComponentType, type ReactNode } from "react";
import { useTranslations, type Locale } from "../../i18n";
import { fsReadRepoFile, fsWriteRepoFile, normalizeCommandError } from "../commands";
import { useFrameRegistry } from "../layout/registry";
import { ThemeIcon } from "../layout/ThemeIcon";
import { displayKeys, SHORTCUT_GROUPS } from "../shortcuts/table";
import { useRepoStore } from "../stores/repo";
import { useSettingsStore, type GraphStyle } from "../stores/settings";
import { useUiStore } from "../stores/ui";
import { CODE_THEMES, themeLabel, UI_THEMES } from "../theme";
import { toast } from "../toast";
import { useProfileStore } from "../../workspace/profiles";
import { UpdatesSection } from "../updater";
import { profileInitials } from "../layout/TitleBar";
import { addTemplate, GITIGNORE_TEMPLATES } from "./gitignore";

type PageDef = { id: string; icon: ComponentType<{ size?: number }> };
export const SETTINGS_PAGES: PageDef[] = [
  { id: "general", icon: Settings },
  { id: "appearance", icon: Palette },
  { id: "profiles", icon: Users },
  { id: "account", icon: Cloud },
  { id: "auth", icon: KeyRound },
  { id: "integrations", icon: Plug },
  { id: "workCalendar", icon: CalendarDays },
  { id: "ai", icon: Sparkles },
  { id: "agents", icon: Bot },
  { id: "editor", icon: Code2 },
  { id: "git", icon: GitBranch },
  { id: "signing", icon: PenLine },
  { id: "shortcuts", icon: Keyboard },
];

const OWN_PAGES: Record<string, ComponentType> = {
  general: GeneralPage,
  appearance: AppearancePage,
  editor: EditorPage,
  shortcuts: ShortcutsPage,
};

export function SettingsFrame({ onClose }: { onClose: () => void }) {
  const { t } = useTranslations();
  const requested = useUiStore((s) => s.settingsTab);
  const hosted = useFrameRegistry((s) => s.settingsPages);
  const [page, setPage] = useState(requested ?? "general");
  useEffect(() => setPage(requested ?? "general"), [requested]);
  const profiles = useProfileStore((s) => s.profiles);
  const activeId = useProfileStore((s) => s.activeProfileId);
  const profile = profiles.find((p) => p.id === activeId) ?? profiles[0];
  const available = SETTINGS_PAGES.filter((p) => p.id in OWN_PAGES || p.id in hosted);
  const Own = OWN_PAGES[page];
  const Hosted = hosted[page];

  return (
    <div className="settings-fullpage" data-testid="settings-fullpage">
      <nav className="settings-sidebar">
        <button type="button" className="settings-exit" data-testid="settings-exit" onClick={onClose}>
          {t("settings.exit")}
        </button>
        {profile && (
          <div className="settings-profile">
            <div className="settings-nav-label">{t("layout.profile.current")}</div>
            <div className="settings-profile-chip">
              <span className="profile-avatar small" style={{ background: profile.color || "#58a6ff" }}>
                {profileInitials(profile)}
              </span>
              {profile.name}
            </div>
          </div>
        )}
        <div className="settings-nav-label">{t("settings.preferences")}</div>
        {available.map(({ id, icon: Icon }) => (
          <button
            key={id}
            type="button"
            className={id === page ? "settings-nav active" : "settings-nav"}
            data-page={id}
            onClick={() => setPage(id)}
          >
            <Icon size={14} /> {t(`settings.tabs.${id}`)}
          </button>
        ))}
      </nav>
      <main className="settings-main">{Own ? <Own /> : Hosted ? <Hosted onNavigate={setPage} /> : null}</main>
    </div>
  );
}

export function Row({ label, hint, children }: { label: string; hint?: string; children: ReactNode }) {
  return (
    <div className="settings-row">
      <div className="settings-row-text">
        <div className="settings-row-label">{label}</div>
        {hint && <div className="settings-row-hint">{hint}</div>}
      </div>
      <div className="settings-row-control">{children}</div>
    </div>
  );
}

export function Switch({ checked, onChange, label }: { checked: boolean; onChange: () => void; label: string }) {
  return (
    <button type="button" role="switch" aria-checked={checked} aria-label={label} className={checked ? "switch on" : "switch"} onClick={onChange}>
      <span className="switch-knob" />
    </button>
  );
}

const FETCH_MINUTES = [0, 1, 5, 10, 30];

function GeneralPage() {
  const { t, locale, setLocale } = useTranslations();
  const s = useSettingsStore();
  return (
    <>
      <h1 className="settings-page-title">{t("settings.tabs.general")}</h1>
      <h2 className="settings-group-title">{t("settings.general.language")}</h2>
      <Row label={t("settings.general.language")}>
        <select aria-label={t("settings.general.language")} value={locale} onChange={(e) => void setLocale(e.target.value as Locale)}>
          <option value="en">{t("settings.general.english")}</option>
          <option value="tr">{t("settings.general.turkish")}</option>
        </select>
      </Row>
      <h2 className="settings-group-title">{t("settings.general.fetchGraph")}</h2>
      <Row label={t("settings.general.autoFetch")} hint={t("settings.general.autoFetchHint")}>
        <select
          aria-label={t("settings.general.autoFetch")}
          value={String(s.autoFetchInterval)}
          onChange={(e) => s.setAutoFetchInterval(Number(e.target.value))}
        >
          {FETCH_MINUTES.map((m) => (
            <option key={m} value={String(m * 60_000)}>
              {m}
            </option>
          ))}
        </select>
      </Row>
      <Row label={t("settings.general.prune")} hint={t("settings.general.pruneHint")}>
        <Switch checked={s.pruneOnFetch} onChange={s.togglePruneOnFetch} label={t("settings.general.prune")} />
      </Row>
      <Row label={t("settings.general.defaultBranch")} hint={t("settings.general.defaultBranchHint")}>
        <input type="text" aria-label={t("settings.general.defaultBranch")} value={s.defaultBranch} onChange={(e) => s.setDefaultBranch(e.target.value)} />
      </Row>
      <Row label={t("settings.general.refLabels")} hint={t("settings.general.refLabelsHint")}>
        <Switch checked={s.showRefLabels} onChange={s.toggleRefLabels} label={t("settings.general.refLabels")} />
      </Row>
      <Row label={t("settings.general.focus")} hint={t("settings.general.focusHint")}>
        <Switch checked={s.focusCurrentBranch} onChange={s.toggleFocusCurrentBranch} label={t("settings.general.focus")} />
      </Row>
      <Row label={t("settings.general.maxCommits")}>
        <input
          type="number"
          aria-label={t("settings.general.maxCommits")}
          value={s.maxCommitsToLoad}
          onChange={(e) => s.setMaxCommitsToLoad(e.target.valueAsNumber)}
        />
      </Row>
      <h2 className="settings-group-title">{t("settings.general.app")}</h2>
      <Row label={t("settings.general.notifications")} hint={t("settings.general.notificationsHint")}>
        <Switch checked={s.notificationsEnabled} onChange={s.toggleNotifications} label={t("settings.general.notifications")} />
      </Row>
      <Row label={t("settings.general.closeButton")} hint={t("settings.closeButtonHint")}>
        <select
          aria-label={t("settings.general.closeButton")}
          value={s.closeToBackground ? "background" : "quit"}
          onChange={(e) => s.setCloseToBackground(e.target.value === "background")}
        >
          <option value="quit">{t("settings.general.quit")}</option>
          <option value="background">{t("settings.general.background")}</option>
        </select>
      </Row>
      <Row label={t("settings.general.usage")} hint={t("settings.general.usageHint")}>
        <Switch checked={s.usageDataEnabled} onChange={s.toggleUsageData} label={t("settings.general.usage")} />
      </Row>
      <UpdatesSection />
    </>
  );
}

function AppearancePage() {
  const { t } = useTranslations();
  const theme = useUiStore((s) => s.theme);
  const s = useSettingsStore();
  return (
    <>
      <h1 className="settings-page-title">{t("settings.tabs.appearance")}</h1>
      <Row label={t("settings.appearance.theme")} hint={t("settings.appearance.themeHint")}>
        <span />
      </Row>
      <div className="theme-tiles" role="radiogroup" aria-label={t("settings.appearance.theme")}>
        {UI_THEMES.map((id) => (
          <button
            key={id}
            type="button"
            role="radio"
            aria-checked={id === theme}
            className={id === theme ? "theme-tile active" : "theme-tile"}
            data-theme={id}
            onClick={() => useUiStore.getState().setTheme(id)}
          >
            <span className="theme-mini">
              <span className="theme-mini-side" />
              <span className="theme-mini-lines">
                <span className="accent" />
                <span />
                <span className="short" />
              </span>
            </span>
            <span className="theme-tile-name">
              <ThemeIcon theme={id} size={12} /> {themeLabel(id)}
            </span>
          </button>
        ))}
      </div>
      <h2 className="settings-group-title">{t("settings.appearance.display")}</h2>
      <Row label={t("settings.appearance.fontSize")} hint={t("settings.appearance.fontSizeHint")}>
        <input type="range" min={11} max={18} value={s.fontSize} aria-label={t("settings.appearance.fontSize")} onChange={(e) => s.setFontSize(e.target.valueAsNumber)} />
        <span className="settings-value">{s.fontSize}px</span>
      </Row>
      <Row label={t("settings.appearance.avatars")}>
        <Switch checked={s.showAvatars} onChange={s.toggleAvatars} label={t("settings.appearance.avatars")} />
      </Row>
      <Row label={t("settings.appearance.graphStyle")} hint={t("settings.appearance.graphStyleHint")}>
        <select aria-label={t("settings.appearance.graphStyle")} value={s.graphStyle} onChange={(e) => s.setGraphStyle(e.target.value as GraphStyle)}>
          {(["curved", "angular", "straight"] as const).map((g) => (
            <option key={g} value={g}>
              {t(`settings.appearance.graph.${g}`)}
            </option>
          ))}
        </select>
      </Row>
    </>
  );
}

function EditorPage() {
  const { t, tn } = useTranslations();
  const s = useSettingsStore();
  return (
    <>
      <h1 className="settings-page-title">{t("settings.tabs.editor")}</h1>
      <Row label={t("settings.editor.codeTheme")} hint={t("settings.editor.codeThemeHint")}>
        <select aria-label={t("settings.editor.codeTheme")} value={s.codeTheme} onChange={(e) => s.setCodeTheme(e.target.value)}>
          {CODE_THEMES.map((c) => (
            <option key={c.id} value={c.id}>
              {c.name}
            </option>
          ))}
        </select>
      </Row>
      <Row label={t("settings.editor.tabSize")}>
        <select aria-label={t("settings.editor.tabSize")} value={String(s.tabSize)} onChange={(e) => s.setTabSize(Number(e.target.value))}>
          {[2, 4, 8].map((n) => (
            <option key={n} value={String(n)}>
              {tn("settings.panel.spaces", n)}
            </option>
          ))}
        </select>
      </Row>
      <Row label={t("settings.editor.wordWrap")}>
        <Switch checked={s.wordWrap} onChange={s.toggleWordWrap} label={t("settings.editor.wordWrap")} />
      </Row>
      <Row label={t("settings.editor.diffView")}>
        <select aria-label={t("settings.editor.diffView")} value={s.diffViewMode} onChange={(e) => s.setDiffViewMode(e.target.value as "inline" | "split")}>
          <option value="inline">{t("settings.editor.inline")}</option>
          <option value="split">{t("settings.editor.split")}</option>
        </select>
      </Row>
      <hr className="settings-divider" />
      <GitignoreEditor />
    </>
  );
}

type ReadState = { loading: boolean; error: string | null; saved: string; sha: string | null };

export function GitignoreEditor() {
  const { t } = useTranslations();
  const repoId = useRepoStore((s) => s.repoId);
  const [text, setText] = useState("");
  const [state, setState] = useState<ReadState>({ loading: false, error: null, saved: "", sha: null });
  const [saving, setSaving] = useState(false);

  useEffect(() => {
    if (!repoId) return;
    let live = true;
    setState({ loading: true, error: null, saved: "", sha: null });
    void fsReadRepoFile(repoId, ".gitignore").then(
      (reply) => {
        if (!live) return;
        const r = reply as { content?: string; sha?: string | null };
        setText(r.content ?? "");
        setState({ loading: false, error: null, saved: r.content ?? "", sha: r.sha ?? null });
      },
      (error) => {
        if (!live) return;
        const e = normalizeCommandError(error);
        setText("");
        setState({ loading: false, error: e.code === "not_found" ? null : e.message, saved: "", sha: null });
      },
    );
    return () => {
      live = false;
    };
  }, [repoId]);

  if (!repoId) {
    return (
      <p className="settings-row-hint" data-testid="gitignore-no-repo">
        {t("settings.gitignore.noRepoBefore")}
        <code>.gitignore</code>
        {t("settings.gitignore.noRepoAfter")}
      </p>
    );
  }

  const save = async () => {
    setSaving(true);
    try {
      const reply = (await fsWriteRepoFile(repoId, ".gitignore", text, { expectedSha: state.sha })) as { sha?: string | null };
      setState((s) => ({ ...s, saved: text, sha: reply?.sha ?? s.sha }));
      toast.success(t("settings.gitignore.saved"));
    } catch (error) {
      toast.error(normalizeCommandError(error).message);
    } finally {
      setSaving(false);
    }
  };

  return (
    <section className="gitignore-editor" data-testid="gitignore-editor">
      <div className="gitignore-head">
        <h2 className="settings-group-title">.gitignore</h2>
        <button type="button" className="btn primary" data-testid="gitignore-save" disabled={text === state.saved || saving || !!state.error} onClick={() => void save()}>
          {saving ? t("settings.gitignore.saving") : t("settings.gitignore.save")}
        </button>
      </div>
      <div className="gitignore-templates">
        <span>{t("settings.gitignore.templates")}</span>
        {GITIGNORE_TEMPLATES.map((tpl) => (
          <button key={tpl.name} type="button" className="btn small" onClick={() => setText((x) => addTemplate(x, tpl.lines))}>
            {tpl.name}
          </button>
        ))}
      </div>
      {state.loading ? (
        <p className="settings-row-hint">{t("settings.gitignore.loading")}</p>
      ) : state.error ? (
        <p className="settings-error" role="alert">
          {t("settings.gitignore.readFailed", { error: state.error })}
        </p>
      ) : (
        <textarea
          className="gitignore-text"
          spellCheck={false}
          aria-label={t("settings.gitignore.contents")}
          data-testid="gitignore-text"
          value={text}
          onChange={(e) => setText(e.target.value)}
        />
      )}
    </section>
  );
}

function ShortcutsPage() {
  const { t } = useTranslations();
  return (
    <>
      <h1 className="settings-page-title">{t("settings.tabs.shortcuts")}</h1>
      {SHORTCUT_GROUPS.map((g) => (
        <section key={g.id}>
          <h2 className="settings-group-title">{t(`shortcuts.group.${g.id}`)}</h2>
          {g.shortcuts.map((s) => (
            <Row key={s.action} label={t(`shortcuts.action.${s.action}`)}>
              <kbd>{displayKeys(s.keys).join("+")}</kbd>
            </Row>
          ))}
        </section>
      ))}
    </>
  );
}
