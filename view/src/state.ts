import { useRef, useState } from "preact/hooks";
import type { Flash, Track, TrimProgress, VideoInfo } from "./types";

export interface ViewState {
  selectedPath: string | null;
  videoInfo: VideoInfo | null;
  videoUrl: string | null;
  probing: boolean;
  inPoint: number | null;
  outPoint: number | null;
  playerDuration: number | null;
  /** Why the player shows nothing, when it cannot play the file. */
  playerError: string | null;
  removeAudio: boolean;
  /** Encode the frames from the in point to the next keyframe again, so
   * the clip starts on the in point's own frame. */
  exactStart: boolean;
  isTrimming: boolean;
  trimProgress: TrimProgress | null;
  errorMessage: string | null;
  inFlash: Flash;
  outFlash: Flash;
  helpOpen: boolean;
  /** The video's keyframes, once read. */
  keyframes: number[] | null;
  /** How far reading the keyframes has come, 0 to 1, while it runs. */
  keyframeProgress: number | null;
  /** Every stream of the file, once listed. */
  tracks: Track[] | null;
  /** The stream indexes ticked in the Tracks panel. */
  ticked: number[];
}

export const initialState: ViewState = {
  selectedPath: null,
  videoInfo: null,
  videoUrl: null,
  probing: false,
  inPoint: null,
  outPoint: null,
  playerDuration: null,
  playerError: null,
  removeAudio: false,
  exactStart: false,
  isTrimming: false,
  trimProgress: null,
  errorMessage: null,
  inFlash: null,
  outFlash: null,
  helpOpen: false,
  keyframes: null,
  keyframeProgress: null,
  tracks: null,
  ticked: [],
};

/** The view state as the hooks share it. */
export interface ViewStore {
  /** The latest state, for handlers that outlive a render (keys, timers,
   * answers that come back later). */
  current: { current: ViewState };
  update: (patch: Partial<ViewState>) => void;
  player: { current: HTMLVideoElement | null };
}

export function useViewStore(): [ViewState, ViewStore] {
  const [state, setState] = useState<ViewState>(initialState);
  const current = useRef(state);
  current.current = state;
  const player = useRef<HTMLVideoElement | null>(null);
  const store = useRef<ViewStore>({
    current,
    player,
    update: (patch) => {
      current.current = { ...current.current, ...patch };
      setState(current.current);
    },
  });
  return [state, store.current];
}
