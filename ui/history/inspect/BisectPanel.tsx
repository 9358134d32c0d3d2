// git's binary search for the commit that introduced a fault: start from a bad and a good commit,
// mark what git checks out, and reset to where the search began.
import { Bug, RotateCcw } from "lucide-react";
import { useState } from "react";
import { useTranslations } from "../../i18n";
import { gitBisectBad, gitBisectGood, gitBisectReset, gitBisectSkip, gitBisectStart, normalizeCommandError } from "../../shell/commands";
import { gitOutputText } from "../../shell/gitOutput";
import { useRepoStore } from "../../shell/stores/repo";
import { toast } from "../../shell/toast";
import { readBisectReport } from "./model";
import { PanelClose } from "./PanelClose";

type Mode = "idle" | "running" | "found";

export function BisectPanel() {
  const { t } = useTranslations();
  const repoId = useRepoStore((s) => s.repoId);
  const [mode, setMode] = useState<Mode>("idle");
  const [bad, setBad] = useState("");
  const [good, setGood] = useState("");
  const [output, setOutput] = useState("");
  const [current, setCurrent] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  const read = (answer: unknown) => {
    const report = (answer as { output?: string }).output ?? "";
    const next = readBisectReport(report, current);
    setCurrent(next.current);
    if (next.found) setMode("found");
    setOutput(gitOutputText(report));
  };

  const step = async (run: (id: string) => Promise<unknown>, after: (answer: unknown) => void) => {
    if (!repoId) return;
    setBusy(true);
    try {
      after(await run(repoId));
    } catch (e) {
      toast.error(normalizeCommandError(e).message);
    } finally {
      setBusy(false);
    }
  };

  const start = () =>
    step(
      (id) => gitBisectStart(id, { bad: bad || undefined, good: good || undefined }),
      (answer) => {
        setMode("running");
        read(answer);
        toast.success(t("panels.bisect.started"));
      },
    );
  const reset = () =>
    step(gitBisectReset, () => {
      setMode("idle");
      setOutput("");
      setCurrent(null);
      toast.success(t("panels.bisect.resetDone"));
    });

  return (
    <div className="bisect-panel" data-testid="bisect-panel">
      <div className="inspect-header">
        <Bug size={14} />
        <span className="inspect-title">Git Bisect</span>
        {mode !== "idle" && (
          <button type="button" className="btn small bisect-reset" disabled={busy} onClick={() => void reset()}>
            <RotateCcw size={12} /> {t("panels.bisect.reset")}
          </button>
        )}
        <PanelClose />
      </div>
      <div className="bisect-body">
        {mode === "idle" && (
          <form
            className="bisect-form"
            onSubmit={(e) => {
              e.preventDefault();
              void start();
            }}
          >
            <p className="bisect-desc">{t("panels.bisect.desc")}</p>
            <label>
              <span>{t("panels.bisect.badCommit")}</span>
              <input value={bad} placeholder={t("panels.bisect.badPlaceholder")} onChange={(e) => setBad(e.target.value)} />
            </label>
            <label>
              <span>{t("panels.bisect.goodCommit")}</span>
              <input value={good} placeholder={t("panels.bisect.goodPlaceholder")} onChange={(e) => setGood(e.target.value)} />
            </label>
            <button type="submit" className="btn primary" disabled={busy}>
              {t("panels.bisect.start")}
            </button>
          </form>
        )}
        {mode === "running" && (
          <div className="bisect-running">
            <div>
              {t("panels.bisect.testing")} <code className="inspect-sha">{current ?? "..."}</code>
            </div>
            <p>{t("panels.bisect.question")}</p>
            <div className="bisect-actions">
              <button type="button" className="btn danger" disabled={busy} onClick={() => void step((id) => gitBisectBad(id), read)}>
                {t("panels.bisect.bad")}
              </button>
              <button type="button" className="btn" disabled={busy} onClick={() => void step((id) => gitBisectGood(id), read)}>
                {t("panels.bisect.good")}
              </button>
              <button type="button" className="btn" disabled={busy} onClick={() => void step(gitBisectSkip, read)}>
                {t("panels.bisect.skip")}
              </button>
            </div>
          </div>
        )}
        {mode === "found" && <div className="bisect-found">{t("panels.bisect.found")}</div>}
        {output && <pre className="bisect-output">{output}</pre>}
      </div>
    </div>
  );
}
