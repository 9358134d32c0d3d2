// Before and after views of files whose text diff tells little: images, audio, video, SVG, Markdown.
import { useMemo, useState } from "react";
import { useTranslations } from "../../i18n";
import { renderMarkdown } from "../../shell/notifications/sanitize";
import { useUiStore } from "../../shell/stores/ui";
import { useSyncedScroll } from "../../worktree/CodeEditor";
import { fileKind, isImagePath } from "./fileKinds";
import type { PreviewContents } from "./previewSource";

type Side = "before" | "both" | "after";
type CompareMode = "side-by-side" | "slider" | "onion";

const asSide = (value: string): Side => (value === "before" || value === "after" ? value : "both");

function useSide(): [Side, (s: Side) => void] {
  const side = asSide(useUiStore((s) => s.diffSideMode));
  return [side, (s) => useUiStore.getState().setDiffSideMode(s)];
}

function SideToggle({ side, onChange }: { side: Side; onChange: (s: Side) => void }) {
  const { t } = useTranslations();
  return (
    <div className="diff-side-toggle" role="group" aria-label={t("diff.sideLayout")}>
      {(["before", "both", "after"] as const).map((s) => (
        <button key={s} type="button" className={side === s ? "active" : ""} aria-pressed={side === s} onClick={() => onChange(s)}>
          {t(`diff.${s}`)}
        </button>
      ))}
    </div>
  );
}

function Toolbar({ path, children }: { path: string; children?: React.ReactNode }) {
  const [side, setSide] = useSide();
  return (
    <div className="diff-preview-toolbar">
      <span className="diff-preview-path" title={path}>
        {path}
      </span>
      <SideToggle side={side} onChange={setSide} />
      {children}
    </div>
  );
}

/** Before and after panels that scroll together, each with its content or its absent-side text. */
function Panels(p: { before: React.ReactNode | null; after: React.ReactNode | null; className?: string }) {
  const { t } = useTranslations();
  const [side] = useSide();
  const sync = useSyncedScroll();
  const empty = (key: string) => <div className="diff-preview-absent">{t(key)}</div>;
  return (
    <div className={`diff-preview-panels ${p.className ?? ""}`}>
      {side !== "after" && (
        <section className="diff-preview-panel" data-testid="preview-before" aria-label={t("diff.before")} {...sync.left}>
          <div className="diff-preview-label">{t("diff.before")}</div>
          {p.before ?? empty("diff.newFile")}
        </section>
      )}
      {side !== "before" && (
        <section className="diff-preview-panel" data-testid="preview-after" aria-label={t("diff.after")} {...sync.right}>
          <div className="diff-preview-label">{t("diff.after")}</div>
          {p.after ?? empty("diff.deleted")}
        </section>
      )}
    </div>
  );
}

export function ImageComparison({ path, oldSrc, newSrc }: { path: string; oldSrc: string | null; newSrc: string | null }) {
  const { t } = useTranslations();
  const [side] = useSide();
  const [mode, setMode] = useState<CompareMode>("side-by-side");
  const [slider, setSlider] = useState(50);
  const [onion, setOnion] = useState(50);
  if (!isImagePath(path)) return <div className="diff-preview-message">{t("diff.binaryNotImage")}</div>;
  const both = side === "both";
  const shown: CompareMode = both ? mode : "side-by-side";
  const img = (src: string | null, label: string) => (src ? <img src={src} alt={label} draggable={false} /> : null);

  return (
    <div className="diff-preview diff-image-preview" data-testid="image-preview">
      <Toolbar path={path}>
        {both && (
          <div className="diff-compare-modes" role="group">
            {(
              [
                ["side-by-side", "diff.sideBySide"],
                ["slider", "diff.slider"],
                ["onion", "diff.onionSkin"],
              ] as const
            ).map(([m, key]) => (
              <button key={m} type="button" className={mode === m ? "active" : ""} aria-pressed={mode === m} onClick={() => setMode(m)}>
                {t(key)}
              </button>
            ))}
          </div>
        )}
      </Toolbar>
      {shown === "side-by-side" && <Panels before={img(oldSrc, t("diff.before"))} after={img(newSrc, t("diff.after"))} />}
      {shown === "slider" && (
        <div className="diff-image-stage">
          <div className="diff-image-stack">
            {newSrc && <img src={newSrc} alt={t("diff.after")} draggable={false} />}
            {oldSrc && (
              <img
                className="diff-image-over"
                src={oldSrc}
                alt={t("diff.before")}
                draggable={false}
                style={{ clipPath: `inset(0 ${100 - slider}% 0 0)` }}
              />
            )}
            <div className="diff-slider-handle" style={{ left: `${slider}%` }} />
          </div>
          <input type="range" min={0} max={100} value={slider} aria-label={t("diff.slider")} onChange={(e) => setSlider(Number(e.target.value))} />
        </div>
      )}
      {shown === "onion" && (
        <div className="diff-image-stage">
          <div className="diff-image-stack">
            {oldSrc && <img src={oldSrc} alt={t("diff.before")} draggable={false} />}
            {newSrc && <img className="diff-image-over" src={newSrc} alt={t("diff.after")} draggable={false} style={{ opacity: onion / 100 }} />}
          </div>
          <div className="diff-onion-range">
            <span>{t("diff.before")}</span>
            <input type="range" min={0} max={100} value={onion} aria-label={t("diff.onionSkin")} onChange={(e) => setOnion(Number(e.target.value))} />
            <span>{t("diff.after")}</span>
          </div>
        </div>
      )}
    </div>
  );
}

export function MediaComparison({ path, oldSrc, newSrc }: { path: string; oldSrc: string | null; newSrc: string | null }) {
  const video = fileKind(path) === "video";
  const player = (src: string | null) =>
    src ? video ? <video src={src} controls preload="metadata" /> : <audio src={src} controls preload="metadata" /> : null;
  return (
    <div className="diff-preview diff-media-preview" data-testid="media-preview">
      <Toolbar path={path} />
      <Panels before={player(oldSrc)} after={player(newSrc)} />
    </div>
  );
}

function MarkdownHtml({ text }: { text: string }) {
  const html = useMemo(() => renderMarkdown(text), [text]);
  return <div className="diff-markdown-body" dangerouslySetInnerHTML={{ __html: html }} />;
}

export function MarkdownComparison({ path, oldText, newText }: { path: string; oldText: string | null; newText: string | null }) {
  return (
    <div className="diff-preview diff-markdown-preview" data-testid="markdown-preview">
      <Toolbar path={path} />
      <Panels
        before={oldText !== null ? <MarkdownHtml text={oldText} /> : null}
        after={newText !== null ? <MarkdownHtml text={newText} /> : null}
      />
    </div>
  );
}

/** Chooses the comparison by the file's kind. */
export function PreviewDispatcher({ path, contents, withTexts }: { path: string; contents: PreviewContents; withTexts: boolean }) {
  const { t } = useTranslations();
  const kind = fileKind(path);
  if (kind === "image" || kind === "svg") return <ImageComparison path={path} oldSrc={contents.oldSrc} newSrc={contents.newSrc} />;
  if (kind === "video" || kind === "audio") return <MediaComparison path={path} oldSrc={contents.oldSrc} newSrc={contents.newSrc} />;
  if (kind === "markdown")
    return <MarkdownComparison path={path} oldText={withTexts ? contents.oldText : null} newText={withTexts ? contents.newText : null} />;
  return <div className="diff-preview-message">{t("diff.binaryNotImage")}</div>;
}
