import {
  durationKnown,
  inPointAllowed,
  outPointAllowed,
  typedPointAllowed,
} from "../points";
import type { ViewStore } from "../state";
import type { Flash } from "../types";
import { coreTime } from "../clock";
import type { FrameTimes } from "../frameTimes";

/** Setting the in and out points from the player, with their glows. */
export function useTrimPoints({ current, dispatch, player }: ViewStore, frames: FrameTimes) {
  const flashPoint = (point: "in" | "out", flash: Flash) => {
    dispatch({ type: "point flashed", point, flash });
    // Earlier timers are not cancelled: each clears one second after its
    // own flash.
    setTimeout(() => dispatch({ type: "point flashed", point, flash: null }), 1000);
  };

  const playerTime = (): number | null =>
    player.current !== null && durationKnown(current.current.file.playerDuration)
      ? coreTime(player.current)
      : null;

  const setFromVideo = (point: "in" | "out") => {
    const now = playerTime();
    if (now === null) return;
    // A point is the time of the frame on screen, where the file's frame
    // times are known (the keys land halfway into a frame). The clip
    // leaves out the frame shown at its out point: O on the last frame
    // sets the end, which keeps it.
    const path = current.current.file.selectedPath;
    const end = point === "out" && path !== null ? frames.endAfter(path, now) : null;
    const shown = path !== null ? frames.frameTime(path, now) : null;
    const t = end ?? shown ?? now;
    const { inPoint, outPoint } = current.current.marks;
    const allowed =
      point === "in" ? inPointAllowed(t, outPoint) : outPointAllowed(t, inPoint);
    if (allowed) dispatch({ type: "point set", point, t });
    flashPoint(point, allowed ? "success" : "error");
  };

  // A typed time needs no player: a file the preview cannot show is still
  // cut this way.
  const setTyped = (point: "in" | "out", t: number | null) => {
    const { inPoint, outPoint } = current.current.marks;
    const { playerDuration } = current.current.file;
    if (!durationKnown(playerDuration)) return;
    const allowed =
      t !== null &&
      typedPointAllowed(point, t, playerDuration!, inPoint, outPoint);
    if (allowed) dispatch({ type: "point set", point, t });
    flashPoint(point, allowed ? "success" : "error");
  };

  // A dragged handle follows the pointer silently and stops where the
  // other point is.
  const setDragged = (point: "in" | "out", t: number) => {
    const { inPoint, outPoint } = current.current.marks;
    const { playerDuration } = current.current.file;
    if (!durationKnown(playerDuration)) return;
    if (typedPointAllowed(point, t, playerDuration!, inPoint, outPoint))
      dispatch({ type: "point set", point, t });
  };

  return {
    setTyped,
    setDragged,
    setInFromVideo: () => setFromVideo("in"),
    setOutFromVideo: () => setFromVideo("out"),
  };
}
