// "Stage all" asks first when a conflicted file still holds conflict markers.
import type { FileStatus } from "../shell/commands";
import { fsReadRepoFile } from "../shell/commands";
import { countFilesWithConflictMarkers } from "./conflictMarkers";

/** How many of the listed conflicted ("U") files still hold markers; 0 means stage without asking. */
export function conflictedFilesWithMarkers(repoId: string, files: FileStatus[]): Promise<number> {
  const conflicted = files.filter((f) => f.status === "U").map((f) => f.path);
  return countFilesWithConflictMarkers(conflicted, async (path) => (await fsReadRepoFile(repoId, path)).content);
}
