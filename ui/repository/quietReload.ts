import { useEffect, useRef } from "react";

/**
 * Calls `load` quietly (the list stays on screen while it is read again) each time `epoch` changes
 * after the first render, whose load the panel starts itself.
 */
export function useQuietReload(epoch: number, load: (o: { quiet: boolean }) => Promise<void>): void {
  const seen = useRef(epoch);
  useEffect(() => {
    if (seen.current === epoch) return;
    seen.current = epoch;
    void load({ quiet: true });
  }, [epoch, load]);
}
