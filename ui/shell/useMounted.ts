// A ref that reads false once the component has gone, so a late reply does not set its state.
import { useEffect, useRef } from "react";

export function useMountedRef() {
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  return mounted;
}
