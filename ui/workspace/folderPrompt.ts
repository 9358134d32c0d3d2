// A folder asked for by path, used wherever a folder must be chosen while no system folder dialog
// is registered. One question at a time; a new one cancels the previous.
import { create } from "zustand";

type Question = { title: string; resolve: (path: string | null) => void };

export const useFolderPrompt = create<{ question: Question | null }>()(() => ({ question: null }));

export function askFolder(title: string): Promise<string | null> {
  useFolderPrompt.getState().question?.resolve(null);
  return new Promise((resolve) => useFolderPrompt.setState({ question: { title, resolve } }));
}

export function answerFolder(path: string | null): void {
  const q = useFolderPrompt.getState().question;
  useFolderPrompt.setState({ question: null });
  const trimmed = path?.trim() ?? "";
  q?.resolve(trimmed === "" ? null : trimmed);
}
