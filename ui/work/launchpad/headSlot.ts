// The element at the end of the launchpad's tab bar, where the active tab may put its own controls.
import { create } from "zustand";

export const useLaunchpadHeadSlot = create<{ el: HTMLElement | null }>()(() => ({ el: null }));

export function setLaunchpadHeadSlot(el: HTMLElement | null): void {
  if (useLaunchpadHeadSlot.getState().el !== el) useLaunchpadHeadSlot.setState({ el });
}
