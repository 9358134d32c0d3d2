// Reads the before and after contents of a previewed file: blobs as data URLs (and Markdown as text),
// the working-tree side of audio and video straight from the file through the host's media server
// (the players cannot play from the asset protocol, which stays the fallback).
import { useEffect, useState } from "react";
import { mediaFileSrc } from "../../host/media";
import { fsReadRepoFile, gitReadBlob } from "../../shell/commands";
import {
  assetUrl,
  dataUrl,
  decodeBase64Text,
  fileKind,
  joinRepoPath,
  playsFromWorktree,
  previewRevisions,
  sourceKey,
  type DiffSource,
} from "./fileKinds";

export type PreviewContents = {
  oldSrc: string | null;
  newSrc: string | null;
  oldText: string | null;
  newText: string | null;
};
export type PreviewState = PreviewContents & { loading: boolean };

export const EMPTY_PREVIEW: PreviewContents = { oldSrc: null, newSrc: null, oldText: null, newText: null };

export type PreviewRequest = {
  repoId: string;
  repoPath: string | null;
  path: string;
  source: DiffSource;
};

/** Stops the steps of a load whose identification changed or whose diff closed. */
export class Superseded extends Error {}

/** A blob read that fails (missing in that revision, refused revision, any error) is no blob. */
async function readBlob(repoId: string, path: string, revision: string): Promise<string | null> {
  try {
    const answer = (await gitReadBlob(repoId, path, revision)) as { base64?: unknown } | null;
    return typeof answer?.base64 === "string" ? answer.base64 : null;
  } catch {
    return null;
  }
}

/** The contents of both sides; `alive` is asked after every step so that a stale load stops. */
export async function loadPreview(req: PreviewRequest, alive: () => boolean = () => true): Promise<PreviewContents> {
  const { repoId, repoPath, path, source } = req;
  const kind = fileKind(path);
  const markdown = kind === "markdown";
  const { before, after } = previewRevisions(source);
  const check = () => {
    if (!alive()) throw new Superseded();
  };

  const oldBlob = await readBlob(repoId, path, before);
  check();
  const out: PreviewContents = {
    oldSrc: oldBlob !== null ? dataUrl(path, oldBlob) : null,
    oldText: markdown && oldBlob !== null ? decodeBase64Text(oldBlob) : null,
    newSrc: null,
    newText: null,
  };
  if (after === "worktree" && repoPath && playsFromWorktree(kind)) {
    const file = joinRepoPath(repoPath, path);
    const served = await mediaFileSrc(file);
    check();
    out.newSrc = served ?? assetUrl(file);
    return out;
  }
  const newBlob = await readBlob(repoId, path, after);
  check();
  if (newBlob !== null) {
    out.newSrc = dataUrl(path, newBlob);
    if (markdown) out.newText = decodeBase64Text(newBlob);
  } else if (after === "worktree" && markdown) {
    try {
      out.newText = (await fsReadRepoFile(repoId, path)).content;
    } catch {
      out.newText = null;
    }
    check();
  }
  return out;
}

/** The preview of one open diff; reloads whenever its identification or enabled flag changes. */
export function usePreviewSource(enabled: boolean, req: PreviewRequest | null): PreviewState {
  const [state, setState] = useState<PreviewState>({ ...EMPTY_PREVIEW, loading: false });
  const repoId = req?.repoId ?? null;
  const repoPath = req?.repoPath ?? null;
  const path = req?.path ?? null;
  const key = req ? sourceKey(req.source) : null;

  useEffect(() => {
    if (!enabled || !req || !req.path || !req.repoId) {
      setState({ ...EMPTY_PREVIEW, loading: false });
      return;
    }
    let alive = true;
    setState((s) => ({ ...s, loading: true }));
    loadPreview(req, () => alive).then(
      (contents) => alive && setState({ ...contents, loading: false }),
      (error) => {
        if (!alive || error instanceof Superseded) return;
        setState({ ...EMPTY_PREVIEW, loading: false });
      },
    );
    return () => {
      alive = false;
    };
    // The request is identified by these values; a new object with the same ones is the same load.
  }, [enabled, repoId, repoPath, path, key]);

  return state;
}
