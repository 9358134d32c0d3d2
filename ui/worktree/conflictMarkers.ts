// Whether a file still holds git's conflict markers: the guard before a conflicted file is staged
// or a merge result is saved.

/** True for a line git writes around a conflict; a trailing carriage return (CR LF files) is allowed. */
export function isConflictMarkerLine(line: string): boolean {
  if (line.startsWith("<<<<<<<") || line.startsWith(">>>>>>>")) return true;
  const bare = line.endsWith("\r") ? line.slice(0, -1) : line;
  if (bare === "=======") return true;
  // The base section of the diff3 style: the marker alone or followed by the base's label.
  return bare === "|||||||" || bare.startsWith("||||||| ") || bare.startsWith("|||||||\t");
}

export function hasConflictMarkers(text: string): boolean {
  return text.split("\n").some(isConflictMarkerLine);
}

/**
 * How many of `paths` still hold conflict markers. A file that cannot be read counts as holding
 * them: staging it unseen could commit a half-resolved conflict.
 */
export async function countFilesWithConflictMarkers(
  paths: string[],
  read: (path: string) => Promise<string>,
): Promise<number> {
  const held = await Promise.all(
    paths.map(async (path) => {
      try {
        return hasConflictMarkers(await read(path));
      } catch {
        return true;
      }
    }),
  );
  return held.filter(Boolean).length;
}
