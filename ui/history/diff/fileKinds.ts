// What a file is for the previews, by its extension, and where each side of its diff is read from.

export type FileKind = "svg" | "image" | "video" | "audio" | "markdown" | "none";

const KIND_BY_EXTENSION: Record<string, FileKind> = {
  svg: "svg",
  png: "image", jpg: "image", jpeg: "image", gif: "image", bmp: "image", webp: "image", ico: "image",
  mp4: "video", webm: "video", mov: "video", mkv: "video",
  mp3: "audio", wav: "audio", ogg: "audio", m4a: "audio", aac: "audio", flac: "audio",
  md: "markdown", markdown: "markdown", mdx: "markdown",
};

const MEDIA_TYPES: Record<string, string> = {
  png: "image/png",
  jpg: "image/jpeg",
  jpeg: "image/jpeg",
  gif: "image/gif",
  bmp: "image/bmp",
  webp: "image/webp",
  svg: "image/svg+xml",
  ico: "image/x-icon",
  mp4: "video/mp4",
  webm: "video/webm",
  mov: "video/quicktime",
  mkv: "video/x-matroska",
  mp3: "audio/mpeg",
  wav: "audio/wav",
  ogg: "audio/ogg",
  m4a: "audio/mp4",
  aac: "audio/aac",
  flac: "audio/flac",
};

/** The lower-cased text after the last "." of the last path segment; none for ".x", "x." or "x". */
export function fileExtension(path: string): string | null {
  const name = path.split(/[/\\]/).pop() ?? "";
  const dot = name.lastIndexOf(".");
  if (dot <= 0 || dot === name.length - 1) return null;
  return name.slice(dot + 1).toLowerCase();
}

export function fileKind(path: string): FileKind {
  const ext = fileExtension(path);
  return (ext !== null && Object.hasOwn(KIND_BY_EXTENSION, ext) && KIND_BY_EXTENSION[ext]) || "none";
}

export const isMediaKind = (k: FileKind) => k === "image" || k === "video" || k === "audio";
export const isTextPreviewable = (k: FileKind) => k === "svg" || k === "markdown";
export const playsFromWorktree = (k: FileKind) => k === "video" || k === "audio";

export function mediaType(path: string): string {
  const ext = fileExtension(path);
  return (ext !== null && Object.hasOwn(MEDIA_TYPES, ext) && MEDIA_TYPES[ext]) || "application/octet-stream";
}

export function dataUrl(path: string, base64: string): string {
  return `data:${mediaType(path)};base64,${base64}`;
}

/** The image check of the comparison: the text after the last "." of the whole path. */
export function isImagePath(path: string): boolean {
  const dot = path.lastIndexOf(".");
  if (dot < 0) return false;
  return ["png", "jpg", "jpeg", "gif", "bmp", "webp", "svg", "ico"].includes(path.slice(dot + 1).toLowerCase());
}

export type DiffSource = { kind: "commit"; sha: string } | { kind: "working"; staged: boolean };

/** The revisions `git_read_blob` reads for the before and after side of a diff. */
export function previewRevisions(source: DiffSource): { before: string; after: string } {
  if (source.kind === "commit") return { before: `${source.sha}^`, after: source.sha };
  return source.staged ? { before: "head", after: "index" } : { before: "index", after: "worktree" };
}

export function sourceKey(source: DiffSource): string {
  return source.kind === "commit" ? `c:${source.sha}` : `w:${source.staged}`;
}

/** The file of the working tree under the repository folder, one "/" between them. */
export function joinRepoPath(folder: string, path: string): string {
  return `${folder.replace(/[/\\]+$/, "")}/${path.replace(/^[/\\]+/, "")}`;
}

/** The host's asset-protocol address of a local file; the host serves only the opened repositories. */
export function assetUrl(filePath: string): string {
  return `asset://localhost/${encodeURIComponent(filePath)}`;
}

/** Blob bytes in Base64 as text, invalid UTF-8 sequences replaced. */
export function decodeBase64Text(base64: string): string {
  const binary = atob(base64);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return new TextDecoder("utf-8", { fatal: false }).decode(bytes);
}
