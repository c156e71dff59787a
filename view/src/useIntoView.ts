import { useEffect, useRef } from "preact/hooks";

/** A ref whose element is scrolled into view when it appears or `key`
 * changes: a result below the fold would go unseen. */
export function useIntoView<T extends HTMLElement>(key?: unknown) {
  const ref = useRef<T>(null);
  useEffect(() => {
    ref.current?.scrollIntoView({ block: "nearest" });
  }, [key]);
  return ref;
}
