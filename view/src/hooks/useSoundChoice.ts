// The sound the preview plays, where a file has several: on the core's
// segments a new plan for the track chosen, which the player takes where
// it stood; on the direct path the player's own track list (Player).
import { logToCore } from "../log";
import type { ViewStore } from "../state";
import { readPreviewPlan } from "./useVideoSelection";

export function useSoundChoice({ current, dispatch }: ViewStore) {
  return (sound: number) => {
    const f = current.current.file;
    if (f.sound === sound) return;
    dispatch({ type: "sound chosen", sound });
    logToCore("sound", `Track ${sound} chosen`);
    if (f.preview === null || f.videoUrl === null) return;
    const { selection, videoUrl } = f;
    void readPreviewPlan(videoUrl, sound).then(({ plan, offset, line }) => {
      logToCore("preview", line);
      // Another file or another choice since: this plan is not wanted.
      const now = current.current.file;
      if (now.selection !== selection || now.sound !== sound) return;
      dispatch({ type: "player url", selection, url: videoUrl, preview: plan, clockOffset: offset });
    });
  };
}
