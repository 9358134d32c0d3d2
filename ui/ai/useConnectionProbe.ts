// The AI settings page's connection test. It runs by itself once, on the saved record, when the page
// has loaded; afterwards only on "Test Connection" or when a model list is opened. Editing the
// provider, endpoint or key merely makes the last result stale, so that a half-typed address or a
// newly chosen provider never receives the key before the user asks for a test.
import { useCallback, useEffect, useRef } from "react";
import { t } from "../i18n";
import { toast } from "../shell/toast";
import { testAiConnection, type AiConnectionResult } from "./request";
import { connectionKey, IDLE_STATUS, type TestStatus } from "./settingsPage";
import { loadAiSettings, saveAiSettings, type AiSettings } from "./settings";

export type ProbeOptions = { persistOnSuccess?: boolean; pendingMessage: string };

export function useConnectionProbe(
  settings: AiSettings,
  loading: boolean,
  onModels: (models: string[]) => void,
  onStatus: (status: TestStatus) => void,
  onSaved?: (settings: AiSettings) => void,
): (record: AiSettings, options: ProbeOptions) => Promise<AiConnectionResult | null> {
  const report = useRef({ onModels, onStatus, onSaved });
  report.current = { onModels, onStatus, onSaved };
  // Each probe and each stale-making edit takes a number; only the newest probe may report.
  const generation = useRef(0);
  const probed = useRef<string | null>(null);

  const probe = useCallback(async (record: AiSettings, { persistOnSuccess = false, pendingMessage }: ProbeOptions) => {
    const number = ++generation.current;
    probed.current = connectionKey(record);
    report.current.onStatus({ state: "testing", message: pendingMessage });
    const result = await testAiConnection({ ...record, enabled: true });
    if (number !== generation.current) return null;
    report.current.onStatus({ state: result.ok ? "ok" : "error", message: result.message });
    report.current.onModels(result.ok ? result.models : []);
    if (result.ok && persistOnSuccess) {
      const enabled = { ...record, enabled: true };
      try {
        await saveAiSettings(enabled);
        const saved = await loadAiSettings();
        probed.current = connectionKey(saved);
        report.current.onSaved?.(saved);
      } catch {
        toast.error(t("settings.ai.saveFailed"));
        report.current.onSaved?.(enabled);
      }
    }
    return result;
  }, []);

  const started = useRef(false);
  useEffect(() => {
    if (loading || started.current) return;
    started.current = true;
    void probe(settings, { pendingMessage: t("settings.ai.loadingModels") });
    // Only the end of loading starts it, with the record as loaded.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [loading]);

  const key = connectionKey(settings);
  useEffect(() => {
    if (loading || probed.current === null || key === probed.current) return;
    probed.current = key;
    generation.current++;
    report.current.onStatus(IDLE_STATUS);
    report.current.onModels([]);
  }, [key, loading]);

  return probe;
}
