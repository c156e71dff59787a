import { useRef, useState } from "preact/hooks";
import { type Action, initialState, reduce, type ViewState } from "./model";

export type { ViewState } from "./model";

/** The view state as the hooks share it. */
export interface ViewStore {
  /** The latest state, for handlers that outlive a render (keys, timers,
   * answers that come back later). */
  current: { current: ViewState };
  dispatch: (action: Action) => void;
  player: { current: HTMLVideoElement | null };
}

export function useViewStore(): [ViewState, ViewStore] {
  const [state, setState] = useState<ViewState>(initialState);
  const current = useRef(state);
  const player = useRef<HTMLVideoElement | null>(null);
  const store = useRef<ViewStore>({
    current,
    player,
    // Reduced at once, not at the next render, so that a handler reads
    // what it has just done.
    dispatch: (action) => {
      const next = reduce(current.current, action);
      if (next === current.current) return;
      current.current = next;
      setState(next);
    },
  });
  return [state, store.current];
}
