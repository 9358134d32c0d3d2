// Settings → Dovrelan AI: the switch, the provider connection, global instructions and, per feature,
// the model, the thinking level and custom instructions.
import "./aiSettings.css";
import { Check, Eye, EyeOff, Loader2 } from "lucide-react";
import { useEffect, useRef, useState, type ReactNode } from "react";
import { useTranslations } from "../i18n";
import { Row, Switch } from "../shell/settings/SettingsFrame";
import { toast } from "../shell/toast";
import { ModelCombobox } from "./ModelCombobox";
import { appendPreset, FEATURE_PRESETS, GLOBAL_PRESETS, presetKey } from "./presets";
import { AI_FEATURES, AI_PROVIDERS, providerById, THINKING_LEVELS, type AiFeatureId, type AiProviderId, type ThinkingLevel } from "./providers";
import {
  defaultAiSettings,
  featureLabel,
  isReasoningModel,
  loadAiSettings,
  loadProviderKey,
  normalizeEndpoint,
  providerLabel,
  saveAiSettings,
  showsThinkingControl,
  thinkingControlLabel,
  thinkingLevelLabel,
  thinkingModeWord,
  type AiFeatureSettings,
  type AiSettings,
} from "./settings";
import { deleteAllAiKeys } from "./keyStore";
import {
  IDLE_STATUS,
  keyIdentity,
  modelOptions,
  shownModel,
  noteParts,
  statusLine,
  typedEndpoint,
  withEndpoint,
  withModel,
  withProvider,
  type TestStatus,
} from "./settingsPage";
import { useConnectionProbe } from "./useConnectionProbe";

type Tab = "connection" | "instructions" | "features";
const TABS: Tab[] = ["connection", "instructions", "features"];

const LMSTUDIO_EXAMPLE = "http://192.168.1.50:1234/v1";
const CUSTOM_EXAMPLE = "http://127.0.0.1:1234/v1";

function endpointPlaceholder(provider: AiProviderId): string {
  if (provider === "lmstudio") return LMSTUDIO_EXAMPLE;
  if (provider === "custom") return CUSTOM_EXAMPLE;
  return providerById(provider)?.defaultEndpoint() ?? "";
}

const ENDPOINT_HINTS: Partial<Record<AiProviderId, string>> = { lmstudio: "lmstudio", ollama: "ollama", custom: "custom" };

function keyHintKey(provider: AiProviderId): string {
  if (provider === "ollama" || provider === "lmstudio") return `settings.ai.keyHint.${provider}`;
  return providerById(provider)?.needsApiKey ? "settings.ai.keyHint.required" : "settings.ai.keyHint.optional";
}

function Note({ text }: { text: string }) {
  return (
    <p className="settings-row-hint">
      {noteParts(text).map((part, i) =>
        part.kind === "code" ? <code key={i}>{part.text}</code> : part.kind === "bold" ? <strong key={i}>{part.text}</strong> : part.text,
      )}
    </p>
  );
}

/** A one-shot list of presets: choosing one appends it, and the picker shows its label again. */
function PresetPicker({ presets, label, onPick }: { presets: string[]; label?: string; onPick: (preset: string) => void }) {
  const { t } = useTranslations();
  if (presets.length === 0) return null;
  const title = label ?? t("settings.ai.addPresetDefault");
  return (
    <select className="ai-preset-picker" aria-label={title} value="" onChange={(e) => e.target.value && onPick(e.target.value)}>
      <option value="">{title}</option>
      {presets.map((preset) => (
        <option key={preset} value={preset}>
          {t(presetKey(preset), preset)}
        </option>
      ))}
    </select>
  );
}

export function AiSettingsPage() {
  const { t } = useTranslations();
  const [settings, setSettings] = useState<AiSettings>(defaultAiSettings);
  const [loading, setLoading] = useState(true);
  const [saving, setSaving] = useState(false);
  const [status, setStatus] = useState<TestStatus>(IDLE_STATUS);
  const [models, setModels] = useState<string[]>([]);
  const [tab, setTab] = useState<Tab>("connection");
  const [showKey, setShowKey] = useState(false);
  const firstActive = AI_FEATURES.find((f) => f.availability === "active")!.id;
  const [featureId, setFeatureId] = useState<AiFeatureId>(firstActive);
  // The provider and address the key in the field was typed or loaded for; it goes nowhere else.
  const [keyFor, setKeyFor] = useState(() => keyIdentity(defaultAiSettings()));
  const latest = useRef(settings);
  latest.current = settings;
  const adopt = (record: AiSettings) => {
    setSettings(record);
    setKeyFor(keyIdentity(record));
  };

  useEffect(() => {
    let live = true;
    loadAiSettings()
      .then(
        (loaded) => live && adopt(loaded),
        // An unreadable record shows the defaults.
        () => undefined,
      )
      .finally(() => live && setLoading(false));
    return () => {
      live = false;
    };
  }, []);

  const probe = useConnectionProbe(settings, loading, setModels, setStatus, adopt);

  if (loading) return <p className="ai-settings-loading">{t("settings.ai.loading")}</p>;

  const persist = (record: AiSettings) => saveAiSettings(record).catch(() => toast.error(t("settings.ai.saveFailed")));
  const edit = (change: Partial<AiSettings>) => setSettings((s) => ({ ...s, ...change }));

  const editEndpoint = (endpointUrl: string) => setSettings(withEndpoint(settings, endpointUrl, keyFor));

  const chooseProvider = (provider: AiProviderId) => {
    const next = withProvider(settings, provider);
    setSettings(next);
    // The new provider's own key, when one is stored for this address.
    void loadProviderKey(next).then((key) => {
      const now = latest.current;
      if (!key || now.apiKey || keyIdentity(now) !== keyIdentity(next)) return;
      setSettings({ ...now, apiKey: key });
      setKeyFor(keyIdentity(next));
    });
  };

  const toggleEnabled = () => {
    const next = { ...settings, enabled: !settings.enabled };
    setSettings(next);
    void persist(next);
  };

  const save = async () => {
    setSaving(true);
    try {
      await saveAiSettings(settings);
      adopt(await loadAiSettings());
      toast.success(t("settings.ai.saved"));
    } catch {
      toast.error(t("settings.ai.saveFailed"));
    } finally {
      setSaving(false);
    }
  };

  const reset = async () => {
    const defaults = defaultAiSettings();
    adopt(defaults);
    setStatus(IDLE_STATUS);
    setModels([]);
    try {
      await saveAiSettings(defaults);
      await deleteAllAiKeys();
      toast.info(t("settings.ai.resetDone"));
    } catch {
      toast.error(t("settings.ai.resetFailed"));
    }
  };

  const editFeature = (id: AiFeatureId, change: Partial<AiFeatureSettings>) => {
    const next = { ...settings, features: { ...settings.features, [id]: { ...settings.features[id], ...change } } };
    setSettings(next);
    if (status.state === "ok" || models.length > 0) void persist(next);
  };

  const line = statusLine(settings, status);
  const testing = status.state === "testing";

  const connection = (
    <section className="ai-settings-section">
      <Note text={t("settings.ai.hostedNote")} />
      <Row label={t("settings.ai.provider")}>
        <select
          aria-label={t("settings.ai.providerAria")}
          data-testid="ai-provider"
          value={settings.provider}
          onChange={(e) => chooseProvider(e.target.value as AiProviderId)}
        >
          {AI_PROVIDERS.map((p) => (
            <option key={p.id} value={p.id}>
              {providerLabel(p.id)}
            </option>
          ))}
        </select>
      </Row>
      <h2 className="settings-group-title">{t("settings.ai.networkAccess")}</h2>
      <Note text={t("settings.ai.networkNote")} />
      <Row label={t("settings.ai.endpointUrl")} hint={t(`settings.ai.endpointHint.${ENDPOINT_HINTS[settings.provider] ?? "default"}`)}>
        <input
          type="text"
          className="ai-wide-field"
          data-testid="ai-endpoint"
          spellCheck={false}
          value={settings.endpointUrl}
          placeholder={endpointPlaceholder(settings.provider)}
          onChange={(e) => editEndpoint(typedEndpoint(e.target.value))}
          onBlur={(e) => e.target.value.trim() && editEndpoint(normalizeEndpoint(e.target.value))}
        />
      </Row>
      <Row label={t("settings.ai.apiKey")} hint={t(keyHintKey(settings.provider))}>
        <input
          type={showKey ? "text" : "password"}
          className="ai-wide-field"
          data-testid="ai-key"
          autoComplete="off"
          spellCheck={false}
          value={settings.apiKey}
          placeholder={t(
            settings.provider === "lmstudio" || settings.provider === "ollama" ? `settings.ai.keyPlaceholder.${settings.provider}` : "settings.ai.keyPlaceholder.default",
          )}
          onChange={(e) => {
            edit({ apiKey: e.target.value });
            setKeyFor(keyIdentity(settings));
          }}
        />
        <button type="button" className="btn small" tabIndex={-1} title={t(showKey ? "shared.hide" : "shared.show")} onClick={() => setShowKey((v) => !v)}>
          {showKey ? <EyeOff size={12} aria-hidden /> : <Eye size={12} aria-hidden />} {t(showKey ? "shared.hide" : "shared.show")}
        </button>
      </Row>
      <div className="ai-test-row">
        <button
          type="button"
          className="btn"
          data-testid="ai-test"
          disabled={testing}
          onClick={() => void probe(settings, { persistOnSuccess: true, pendingMessage: t("settings.ai.probe.testing") })}
        >
          {testing && <Loader2 size={12} className="spin" aria-hidden />} {t("settings.ai.testConnection")}
        </button>
        {status.message && (
          <span className={`ai-test-message ${status.state}`} data-testid="ai-test-message">
            {status.state === "ok" && <Check size={12} aria-hidden />} {status.message}
          </span>
        )}
      </div>
      <details className="ai-advanced">
        <summary>{t("settings.ai.advanced")}</summary>
        {(
          [
            ["maxInputTokens", "settings.ai.maxInputTokens", "settings.ai.maxInputTokensHint", 1000],
            ["requestTimeoutMinutes", "settings.ai.timeout", "settings.ai.timeoutHint", 1],
            ["maxChunksPerRun", "settings.ai.maxParts", "settings.ai.maxPartsHint", 1],
          ] as const
        ).map(([field, label, hint, min]) => (
          <Row key={field} label={t(label)} hint={t(hint)}>
            <input type="number" min={min} value={settings[field]} onChange={(e) => edit({ [field]: Number(e.target.value) })} />
          </Row>
        ))}
      </details>
    </section>
  );

  const instructions = (
    <section className="ai-settings-section">
      <h2 className="settings-group-title">{t("settings.ai.globalTitle")}</h2>
      <p className="settings-row-hint">{t("settings.ai.globalLead")}</p>
      <PresetPicker
        presets={GLOBAL_PRESETS}
        label={t("settings.ai.addPreset")}
        onPick={(preset) => setSettings((s) => ({ ...s, globalInstructions: appendPreset(s.globalInstructions, preset) }))}
      />
      <textarea
        className="ai-instructions"
        data-testid="ai-global-instructions"
        rows={8}
        value={settings.globalInstructions}
        placeholder={t("settings.ai.globalPlaceholder")}
        onChange={(e) => edit({ globalInstructions: e.target.value })}
      />
    </section>
  );

  const features = (
    <FeaturesTab
      settings={settings}
      models={models}
      loadingModels={testing}
      selected={featureId}
      onSelect={setFeatureId}
      onChange={editFeature}
      onOpenModels={() => void probe(settings, { pendingMessage: t("settings.ai.refreshingModels") })}
    />
  );

  return (
    <div className="ai-settings" data-testid="ai-settings">
      <header className="ai-settings-head">
        <div>
          <h1 className="settings-page-title">{t("settings.tabs.ai")}</h1>
          <p className="settings-row-hint">{t("settings.ai.intro")}</p>
        </div>
        <Switch checked={settings.enabled} onChange={toggleEnabled} label={t("settings.ai.enable")} />
      </header>
      <div className={`ai-status ${line.tone}`} data-testid="ai-status" data-tone={line.tone}>
        {line.text}
      </div>
      <div className="ai-tabs" role="tablist" aria-label={t("settings.ai.sectionsAria")}>
        {TABS.map((id) => (
          <button key={id} type="button" role="tab" aria-selected={tab === id} className={tab === id ? "ai-tab active" : "ai-tab"} onClick={() => setTab(id)}>
            {t(`settings.ai.tab.${id}`)}
          </button>
        ))}
      </div>
      {tab === "connection" ? connection : tab === "instructions" ? instructions : features}
      <footer className="ai-settings-foot">
        <button type="button" className="btn" data-testid="ai-reset" onClick={() => void reset()}>
          {t("settings.ai.reset")}
        </button>
        <button type="button" className="btn primary" data-testid="ai-save" disabled={saving} onClick={() => void save()}>
          {saving ? t("settings.ai.saving") : t("settings.ai.save")}
        </button>
      </footer>
    </div>
  );
}

type FeaturesTabProps = {
  settings: AiSettings;
  models: string[];
  loadingModels: boolean;
  selected: AiFeatureId;
  onSelect: (id: AiFeatureId) => void;
  onChange: (id: AiFeatureId, change: Partial<AiFeatureSettings>) => void;
  onOpenModels: () => void;
};

function FeaturesTab({ settings, models, loadingModels, selected, onSelect, onChange, onOpenModels }: FeaturesTabProps) {
  const { t } = useTranslations();
  const provider = settings.provider;
  const defaultModel = providerById(provider)?.defaultModel ?? "";
  const active = AI_FEATURES.filter((f) => f.availability === "active");
  const later = AI_FEATURES.filter((f) => f.availability !== "active");
  const feature = AI_FEATURES.find((f) => f.id === selected)!;
  const entry = settings.features[selected];
  const model = entry.model.trim();
  const mode = thinkingModeWord(provider);

  const item = (id: AiFeatureId): ReactNode => {
    const e = settings.features[id];
    const shown = e.model.trim() || defaultModel;
    const level = showsThinkingControl(e.model.trim(), provider) && e.thinkingLevel !== "off" ? thinkingLevelLabel(e.thinkingLevel) : null;
    return (
      <li key={id}>
        <button type="button" className={id === selected ? "ai-feature active" : "ai-feature"} data-feature={id} onClick={() => onSelect(id)}>
          <span className="ai-feature-name">{featureLabel(id)}</span>
          <span className="ai-feature-model">{shown}</span>
          {level && <span className="ai-feature-level">{level}</span>}
        </button>
      </li>
    );
  };

  let modelField: ReactNode;
  if (loadingModels || models.length > 0) {
    modelField = (
      <ModelCombobox
        id={`ai-model-${selected}`}
        value={shownModel(entry.model)}
        models={modelOptions(models, entry.model)}
        loading={loadingModels}
        onChange={(m) => onChange(selected, withModel(entry, m, provider))}
        onOpen={onOpenModels}
      />
    );
  } else {
    modelField = (
      <input
        type="text"
        className="ai-wide-field"
        data-testid="ai-model-text"
        value={shownModel(entry.model)}
        placeholder={feature.defaultModelPlaceholder}
        onChange={(e) => onChange(selected, withModel(entry, e.target.value, provider))}
      />
    );
  }
  const modelHint = loadingModels ? "settings.ai.fetchingModels" : models.length > 0 ? "settings.ai.modelsHint" : "settings.ai.modelsFailed";

  let thinking: ReactNode = null;
  if (feature.availability === "active" && !model) {
    thinking = (
      <Row label={thinkingControlLabel(provider)} hint={t("settings.ai.selectModelFirst", { mode })}>
        {null}
      </Row>
    );
  } else if (feature.availability === "active" && showsThinkingControl(model, provider)) {
    const on = entry.thinkingLevel !== "off";
    thinking = (
      <>
        <Row label={thinkingControlLabel(provider)} hint={on ? undefined : t("settings.ai.turnOn", { mode: mode.toLowerCase() })}>
          <span>{t("settings.ai.enableMode", { mode })}</span>
          <Switch checked={on} label={t("settings.ai.enableMode", { mode })} onChange={() => onChange(selected, { thinkingLevel: on ? "off" : "medium" })} />
          <span className="ai-switch-word">{t(on ? "settings.ai.on" : "settings.ai.off")}</span>
        </Row>
        {on && (
          <Row
            label={t("settings.ai.intensity", { label: thinkingControlLabel(provider) })}
            hint={t(`services.ai.thinking.${entry.thinkingLevel}.description`)}
          >
            <select
              aria-label={t("settings.ai.intensity", { label: thinkingControlLabel(provider) })}
              value={entry.thinkingLevel}
              onChange={(e) => onChange(selected, { thinkingLevel: e.target.value as ThinkingLevel })}
            >
              {THINKING_LEVELS.filter((l) => l.value !== "off").map((l) => (
                <option key={l.value} value={l.value}>
                  {thinkingLevelLabel(l.value)}
                </option>
              ))}
            </select>
          </Row>
        )}
        {on && !isReasoningModel(model, provider) && <p className="settings-row-hint ai-warning">{t("settings.ai.notReasoningCapable")}</p>}
      </>
    );
  }

  return (
    <section className="ai-features">
      <ul className="ai-feature-list" aria-label={t("settings.ai.featuresAria")}>
        {active.map((f) => item(f.id))}
        <li className="ai-feature-divider">{t("settings.ai.comingLater")}</li>
        {later.map((f) => item(f.id))}
      </ul>
      <div className="ai-feature-detail" data-testid="ai-feature-detail">
        <h2 className="settings-group-title">{featureLabel(selected)}</h2>
        <p className="settings-row-hint">{t(`services.ai.feature.${selected}.description`)}</p>
        {feature.availability !== "active" && (
          <span className="ai-badge">{t(feature.availability === "comingSoon" ? "settings.ai.badge.comingSoon" : "settings.ai.badge.unavailable")}</span>
        )}
        <Row label={t("settings.ai.model")} hint={t(modelHint)}>
          {modelField}
        </Row>
        {thinking}
        <h3 className="ai-subtitle">{t("settings.ai.customInstructions")}</h3>
        <PresetPicker
          presets={FEATURE_PRESETS[selected]}
          label={t("settings.ai.addPreset")}
          onPick={(preset) => onChange(selected, { customInstructions: appendPreset(entry.customInstructions, preset) })}
        />
        <textarea
          className="ai-instructions"
          rows={6}
          value={entry.customInstructions}
          placeholder={t("settings.ai.customPlaceholder", { feature: featureLabel(selected).toLowerCase() })}
          onChange={(e) => onChange(selected, { customInstructions: e.target.value })}
        />
        <p className="settings-row-hint">{t("settings.ai.combinedNote")}</p>
      </div>
    </section>
  );
}
