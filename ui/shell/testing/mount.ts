// One React root in the page for a view test: made before a test, removed after it.
import { act, type ReactNode } from "react";
import { createRoot } from "react-dom/client";

export type MountedRoot = { container: HTMLDivElement; render(view: ReactNode): Promise<void>; unmount(): void };

export function mountRoot(): MountedRoot {
  const container = document.createElement("div");
  document.body.appendChild(container);
  const root = createRoot(container);
  return {
    container,
    render: (view) => act(async () => root.render(view)),
    unmount: () => {
      act(() => root.unmount());
      container.remove();
    },
  };
}
