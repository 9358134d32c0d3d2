// The issue-tracker section of the integrations page: Jira through the Atlassian sign-in, Jira or
// Trello with a token, and each connection's switches.
import { useEffect, useState } from "react";
import { Kanban, KanbanSquare } from "lucide-react";
import { PasswordInput } from "../../accounts/modal";
import { cancelSignIn } from "../../accounts/providers";
import { listen } from "../../host/event";
import { t, tn, useTranslations } from "../../i18n";
import { toast } from "../../shell/toast";
import { profileDisplayName, useProfileStore } from "../../workspace/profiles";
import { workspaceServices } from "../../workspace/services";
import { connectAtlassian, loadAtlassianExpired, useAtlassianExpiredStore } from "../atlassian";
import { workEndpoints } from "../endpoints";
import { EMPTY_TRACKER_FORM, useIssueTrackers } from "../trackers";
import type { IssueTracker, TrackerForm } from "../types";
import { mergeAtlassianSites } from "./atlassianSites";
import "./settings.css";
import { errorText } from "../errorText";


const formOf = (tracker: IssueTracker): TrackerForm => ({
  provider: tracker.provider,
  name: tracker.name,
  baseUrl: tracker.baseUrl ?? "",
  email: tracker.email ?? "",
  apiKey: tracker.apiKey ?? "",
  token: tracker.token ?? "",
});

export function TrackerSettings() {
  useTranslations();
  const hook = useIssueTrackers();
  const { trackers, loaded, activeProfileId } = hook;
  const profiles = useProfileStore((s) => s.profiles);
  const expired = useAtlassianExpiredStore((s) => s.ids);
  const [adding, setAdding] = useState(false);
  const [editing, setEditing] = useState<string | null>(null);
  const [form, setForm] = useState<TrackerForm>(EMPTY_TRACKER_FORM);
  const [running, setRunning] = useState(false);
  const [authorizeUrl, setAuthorizeUrl] = useState<string | null>(null);

  useEffect(() => {
    void loadAtlassianExpired().catch(() => undefined);
    let stop: (() => void) | null = null;
    let live = true;
    void listen<string>("oauth-authorize-url", (e) => setAuthorizeUrl(String(e.payload))).then(
      (unlisten) => (live ? (stop = unlisten) : unlisten()),
      () => undefined,
    );
    return () => {
      live = false;
      stop?.();
    };
  }, []);

  const closeForm = () => {
    setAdding(false);
    setEditing(null);
    setForm(EMPTY_TRACKER_FORM);
  };

  const connect = async () => {
    setRunning(true);
    try {
      const account = await connectAtlassian();
      if (account.sites.length === 0) {
        toast.error(t("integrations.atlassian.noSites"));
        return;
      }
      await hook.persist(mergeAtlassianSites(trackers, account, activeProfileId));
      toast.success(tn("integrations.atlassian.connected", account.sites.length, { name: account.name }));
    } catch (error) {
      toast.error(errorText(error));
    } finally {
      setRunning(false);
      setAuthorizeUrl(null);
    }
  };

  const submit = async () => {
    if (editing) {
      if (await hook.updateTracker(editing, form)) {
        toast.success(t("integrations.tracker.updated"));
        closeForm();
      } else toast.error(t("integrations.tracker.fillRequired"));
      return;
    }
    if (await hook.addTracker(form)) {
      toast.success(t("integrations.tracker.added"));
      closeForm();
    } else toast.error(t("integrations.tracker.fillRequired"));
  };

  const formView = (submitLabel: string) => <TrackerFormView fields={form} onChange={setForm} onSubmit={() => void submit()} onCancel={closeForm} submitLabel={submitLabel} />;
  const configured = !!workEndpoints.atlassianClientId;

  return (
    <section className="tracker-settings" data-testid="tracker-settings">
      <header className="tracker-head">
        <div>
          <h2>{t("integrations.tracker.title")}</h2>
          <p className="settings-row-hint">{t("integrations.tracker.subtitle")}</p>
        </div>
        {!adding && !editing && (
          <div className="tracker-actions">
            {running && (
              <button type="button" className="jira-button" onClick={() => void cancelSignIn()}>
                {t("integrations.atlassian.cancel")}
              </button>
            )}
            {running && authorizeUrl && (
              <button
                type="button"
                className="jira-button"
                title={t("integrations.atlassian.copyLinkHint")}
                onClick={() =>
                  void workspaceServices.copyText?.(authorizeUrl).then(
                    () => toast.success(t("integrations.atlassian.linkCopied")),
                    (error) => toast.error(errorText(error)),
                  )
                }
              >
                {t("integrations.atlassian.copyLink")}
              </button>
            )}
            <button
              type="button"
              className="jira-button primary"
              data-testid="tracker-connect-atlassian"
              disabled={running || !configured}
              title={configured ? t("integrations.atlassian.connectHint") : t("integrations.atlassian.notConfigured")}
              onClick={() => void connect()}
            >
              {running ? t("integrations.atlassian.waiting") : t("integrations.atlassian.connect")}
            </button>
            <button type="button" className="jira-button" data-testid="tracker-add-token" onClick={() => (setForm(EMPTY_TRACKER_FORM), setAdding(true))}>
              {t("integrations.tracker.addWithToken")}
            </button>
          </div>
        )}
      </header>
      {!loaded ? (
        <p className="settings-row-hint">{t("integrations.tracker.loading")}</p>
      ) : trackers.length === 0 && !adding ? (
        <p className="settings-row-hint">{t("integrations.tracker.none")}</p>
      ) : (
        <ul className="tracker-list">
          {trackers.map((tracker) =>
            tracker.id === editing ? (
              <li key={tracker.id}>{formView(t("integrations.tracker.save"))}</li>
            ) : (
              <TrackerRow
                key={tracker.id}
                tracker={tracker}
                profiles={profiles}
                activeProfileId={activeProfileId}
                expired={tracker.authMethod === "oauth" && !!tracker.atlassianAccountId && expired.includes(tracker.atlassianAccountId)}
                reconnecting={running}
                onReconnect={() => void connect()}
                onToggle={(enabled) =>
                  void hook.setTrackerEnabled(tracker.id, enabled).then(() => toast.success(t(enabled ? "integrations.tracker.toastEnabled" : "integrations.tracker.toastDisabled", { name: tracker.name })))
                }
                onEdit={() => {
                  setAdding(false);
                  setEditing(tracker.id);
                  setForm(formOf(tracker));
                }}
                onRemove={() =>
                  void hook.removeTracker(tracker.id).then(() => {
                    toast.success(t("integrations.tracker.removed", { name: tracker.name }));
                    if (editing === tracker.id) closeForm();
                  })
                }
                onMove={(profileId) => {
                  const target = profiles.find((p) => p.id === profileId);
                  void hook.moveTracker(tracker.id, profileId).then(() => toast.success(t("integrations.tracker.moved", { name: tracker.name, profile: target?.name || profileId })));
                }}
              />
            ),
          )}
        </ul>
      )}
      {adding && formView(t("integrations.tracker.add"))}
    </section>
  );
}

export function TrackerRow({
  tracker,
  profiles,
  activeProfileId,
  expired,
  reconnecting,
  onReconnect,
  onToggle,
  onEdit,
  onRemove,
  onMove,
}: {
  tracker: IssueTracker;
  profiles: { id: string; name: string; alias?: string }[];
  activeProfileId: string;
  expired: boolean;
  reconnecting: boolean;
  onReconnect: () => void;
  onToggle: (enabled: boolean) => void;
  onEdit: () => void;
  onRemove: () => void;
  onMove: (profileId: string) => void;
}) {
  const enabled = tracker.enabled !== false;
  const atlassian = tracker.authMethod === "oauth";
  const detail = [tracker.provider, tracker.baseUrl, atlassian ? t("integrations.atlassian.viaAtlassian") : ""].filter(Boolean).join(" · ");
  const Icon = tracker.provider === "trello" ? Kanban : KanbanSquare;
  return (
    <li className={enabled ? "tracker-row" : "tracker-row off"} data-testid="tracker-row">
      <Icon size={16} />
      <div className="tracker-name">
        <strong>{tracker.name}</strong>
        <span className="settings-row-hint" data-testid="tracker-detail">
          {detail}
        </span>
      </div>
      {profiles.length > 1 && (
        <select className="jira-select" aria-label={t("integrations.tracker.profile")} value={tracker.profileId || activeProfileId || "default"} onChange={(e) => onMove(e.target.value)}>
          {profiles.map((p) => (
            <option key={p.id} value={p.id}>
              {profileDisplayName(p)}
            </option>
          ))}
        </select>
      )}
      {expired ? (
        <>
          <span className="tone-danger">{t("integrations.atlassian.expiredShort")}</span>
          <button type="button" className="jira-button" disabled={reconnecting} onClick={onReconnect}>
            {t("integrations.atlassian.reconnect")}
          </button>
        </>
      ) : (
        <span className="settings-row-hint">{t(enabled ? "integrations.tracker.enabled" : "integrations.tracker.disabled")}</span>
      )}
      <button type="button" className="jira-button" onClick={() => onToggle(!enabled)}>
        {t(enabled ? "integrations.tracker.disable" : "integrations.tracker.enable")}
      </button>
      {!atlassian && (
        <button type="button" className="jira-button" onClick={onEdit}>
          {t("integrations.tracker.edit")}
        </button>
      )}
      <button type="button" className="jira-button" onClick={onRemove}>
        {t("integrations.tracker.remove")}
      </button>
    </li>
  );
}

export function TrackerFormView({
  fields,
  onChange,
  onSubmit,
  onCancel,
  submitLabel,
}: {
  fields: TrackerForm;
  onChange: (form: TrackerForm) => void;
  onSubmit: () => void;
  onCancel: () => void;
  submitLabel: string;
}) {
  const set = (change: Partial<TrackerForm>) => onChange({ ...fields, ...change });
  return (
    <form
      className="tracker-form"
      data-testid="tracker-form"
      onSubmit={(e) => {
        e.preventDefault();
        onSubmit();
      }}
    >
      <label>
        {t("integrations.tracker.provider")}
        <select className="jira-select" value={fields.provider} onChange={(e) => set({ provider: e.target.value as TrackerForm["provider"] })}>
          <option value="jira">Jira</option>
          <option value="trello">Trello</option>
        </select>
      </label>
      <label>
        {t("integrations.tracker.displayName")}
        <input className="jira-input" data-testid="tracker-name" value={fields.name} onChange={(e) => set({ name: e.target.value })} />
      </label>
      {fields.provider === "jira" ? (
        <>
          <label>
            {t("integrations.tracker.baseUrl")}
            <input className="jira-input" data-testid="tracker-base-url" placeholder="https://your-team.atlassian.net" value={fields.baseUrl} onChange={(e) => set({ baseUrl: e.target.value })} />
          </label>
          <label>
            {t("integrations.tracker.accountEmail")}
            <input className="jira-input" data-testid="tracker-email" value={fields.email} onChange={(e) => set({ email: e.target.value })} />
          </label>
          <label>
            {t("integrations.tracker.apiToken")}
            <PasswordInput value={fields.token} onChange={(token) => set({ token })} testId="tracker-token" />
          </label>
        </>
      ) : (
        <>
          <label>
            {t("integrations.tracker.apiKey")}
            <PasswordInput value={fields.apiKey} onChange={(apiKey) => set({ apiKey })} testId="tracker-api-key" />
          </label>
          <label>
            {t("integrations.tracker.token")}
            <PasswordInput value={fields.token} onChange={(token) => set({ token })} testId="tracker-token" />
          </label>
        </>
      )}
      <div className="tracker-form-buttons">
        <button type="submit" className="jira-button primary" data-testid="tracker-submit">
          {submitLabel}
        </button>
        <button type="button" className="jira-button" onClick={onCancel}>
          {t("integrations.cancel")}
        </button>
      </div>
    </form>
  );
}
