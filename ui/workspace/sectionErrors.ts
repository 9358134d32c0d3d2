// A sidebar section's error belongs to the repository it happened in: another tab never shows it,
// and it lasts until the next action there succeeds or the user dismisses it.
import { create } from "zustand";

type SectionErrorState = { byRepo: Record<string, string> };

export const useSectionErrorStore = create<SectionErrorState>()(() => ({ byRepo: {} }));

export function setSectionError(repoId: string, text: string | null): void {
  const byRepo = useSectionErrorStore.getState().byRepo;
  if (text === null) {
    if (!(repoId in byRepo)) return;
    const { [repoId]: _gone, ...rest } = byRepo;
    useSectionErrorStore.setState({ byRepo: rest });
  } else {
    useSectionErrorStore.setState({ byRepo: { ...byRepo, [repoId]: text } });
  }
}

/** An action that succeeded in a repository takes back the error its sidebar still shows. */
export const actionSucceeded = (repoId: string): void => setSectionError(repoId, null);

export const useSectionError = (repoId: string | null): string | null =>
  useSectionErrorStore((s) => (repoId ? (s.byRepo[repoId] ?? null) : null));
