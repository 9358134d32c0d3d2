// Switching away from a detached HEAD whose commits are on no branch asks first: afterwards only
// the reflog would still know them.
import { gitDetachedCommits } from "../../shell/commands";
import { hasDialog } from "../../shell/layout/registry";
import { useUiStore } from "../../shell/stores/ui";

export const LEAVE_DETACHED_DIALOG = "leave-detached";
export type LeaveDetachedAnswer = "switch" | "branch" | "cancel";

let pending: ((answer: LeaveDetachedAnswer) => void) | null = null;

/** Gives the open question its answer; the dialog calls this. */
export function answerLeaveDetached(answer: LeaveDetachedAnswer): void {
  const resolve = pending;
  pending = null;
  resolve?.(answer);
}

/**
 * Whether the switch may go ahead: at once when HEAD holds no commits of its own, else after the
 * user chose to leave them. Choosing to create a branch opens the create-branch dialog at HEAD and
 * stops the switch. A dialog closed any other way counts as cancelled.
 */
export async function mayLeaveDetachedHead(repoId: string): Promise<boolean> {
  let count: number;
  try {
    count = (await gitDetachedCommits(repoId)).count;
  } catch {
    // Not knowing is no reason to stop the user; git itself reports the switch as usual.
    return true;
  }
  if (count === 0 || !hasDialog(LEAVE_DETACHED_DIALOG)) return true;
  answerLeaveDetached("cancel");
  const answer = await new Promise<LeaveDetachedAnswer>((resolve) => {
    useUiStore.getState().setActiveModal(LEAVE_DETACHED_DIALOG, { count });
    const unsubscribe = useUiStore.subscribe((s) => {
      if (s.activeModal !== LEAVE_DETACHED_DIALOG) answerLeaveDetached("cancel");
    });
    pending = (a) => {
      unsubscribe();
      resolve(a);
    };
  });
  if (answer === "branch") useUiStore.getState().setActiveModal("create-branch");
  return answer === "switch";
}
