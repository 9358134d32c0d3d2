// The frame hosts the views of other areas by id. Each area registers its view when it lands; an id
// without a view is simply not offered (no button, no palette row, no navigation entry).
import type { ComponentType } from "react";
import { create } from "zustand";

export type DialogProps = { context: unknown; onClose: () => void };
export type PanelProps = { onClose: () => void };
export type SettingsPageProps = { onNavigate: (page: string) => void };

type Registry = {
  dialogs: Record<string, ComponentType<DialogProps>>;
  panels: Record<string, ComponentType<PanelProps>>;
  settingsPages: Record<string, ComponentType<SettingsPageProps>>;
  /** Column content: the sidebar, the staging area with the commit panel, commit details. */
  /** `repoIntegration` draws nothing: it keeps the hosting data of the open repository current while the layout shows. */
  slots: Partial<
    Record<"sidebar" | "staging" | "commitPanel" | "commitDetails" | "diff" | "search" | "terminal" | "mergeEditor" | "repoIntegration", ComponentType>
  >;
};

export const useFrameRegistry = create<Registry>()(() => ({ dialogs: {}, panels: {}, settingsPages: {}, slots: {} }));

export function registerDialog(id: string, view: ComponentType<DialogProps>): void {
  useFrameRegistry.setState((s) => ({ dialogs: { ...s.dialogs, [id]: view } }));
}
export function registerPanel(id: string, view: ComponentType<PanelProps>): void {
  useFrameRegistry.setState((s) => ({ panels: { ...s.panels, [id]: view } }));
}
export function registerSettingsPage(id: string, view: ComponentType<SettingsPageProps>): void {
  useFrameRegistry.setState((s) => ({ settingsPages: { ...s.settingsPages, [id]: view } }));
}
export function registerSlot(slot: keyof Registry["slots"], view: ComponentType): void {
  useFrameRegistry.setState((s) => ({ slots: { ...s.slots, [slot]: view } }));
}

export const hasDialog = (id: string): boolean => id in useFrameRegistry.getState().dialogs;
export const hasPanel = (id: string): boolean => id in useFrameRegistry.getState().panels;
