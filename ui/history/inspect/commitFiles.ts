// The changed files of one commit, as the details panel reads them. A click on a history row
// selects its commit only after the double-click wait; the files are asked for at the click, so
// that a commit of thousands of files is already on its way when the panel opens for it.
import { gitShowCommitFiles } from "../../shell/commands";

let ahead: { repoId: string; sha: string; answer: Promise<unknown> } | null = null;

/** Starts reading a commit's files ahead of its selection; the next `commitFilesOf` of it takes the answer. */
export function readCommitFilesAhead(repoId: string, sha: string): void {
  if (ahead && ahead.repoId === repoId && ahead.sha === sha) return;
  const answer = gitShowCommitFiles(repoId, sha);
  // Its failure belongs to the panel that takes it; one never taken is dropped unread.
  answer.catch(() => undefined);
  ahead = { repoId, sha, answer };
}

/** A commit's files: the answer read ahead for it when there is one (taken once), else a new read. */
export function commitFilesOf(repoId: string, sha: string): Promise<unknown> {
  const entry = ahead;
  ahead = null;
  // A commit's files never change, so an answer read ahead is as good as a new one.
  if (entry && entry.repoId === repoId && entry.sha === sha) return entry.answer;
  return gitShowCommitFiles(repoId, sha);
}
