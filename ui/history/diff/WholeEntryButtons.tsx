// The header's buttons for a change that git takes only whole (a link, a submodule, a large-file
// pointer, a deletion, a binary file, a mode or type change): stage or unstage the entry, and bring
// a deleted file back. A change of files inside a submodule has nothing to stage here.
import { useState } from "react";
import { useTranslations } from "../../i18n";
import type { FileDiff } from "../../shell/commands";
import { toast } from "../../shell/toast";
import { discardPaths, stagePaths, unstagePaths } from "../../workspace/actions";
import { refreshAll } from "../../workspace/repoView";
import { onlyInsideSubmodule } from "./fileShape";

type Action = "stage" | "unstage" | "restore";

export function wholeEntryActions(file: FileDiff, staged: boolean): Action[] {
  if (file.conflicted) return [];
  if (staged) return ["unstage"];
  if (onlyInsideSubmodule(file)) return [];
  return file.deleted ? ["restore", "stage"] : ["stage"];
}

const RUN = { stage: stagePaths, unstage: unstagePaths, restore: discardPaths } as const;

export function WholeEntryButtons({ repoId, file, staged }: { repoId: string | null; file: FileDiff; staged: boolean }) {
  const { t } = useTranslations();
  const [running, setRunning] = useState(false);
  const run = async (action: Action) => {
    if (!repoId) return;
    setRunning(true);
    try {
      const result = await RUN[action](repoId, [file.path]);
      if (!result.ok) toast.error(result.message || t("files.operationFailed"));
      await refreshAll(repoId).catch(() => undefined);
    } finally {
      setRunning(false);
    }
  };
  return (
    <>
      {wholeEntryActions(file, staged).map((action) => (
        <button
          key={action}
          type="button"
          className="btn diff-whole-entry"
          data-testid={`diff-whole-${action}`}
          title={t(`diff.whole.${action}Title`)}
          disabled={running}
          onClick={() => void run(action)}
        >
          {t(`diff.whole.${action}`)}
        </button>
      ))}
    </>
  );
}
