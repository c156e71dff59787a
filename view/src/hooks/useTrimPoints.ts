import { durationKnown, inPointAllowed, outPointAllowed } from "../points";
import type { ViewStore } from "../state";
import type { Flash } from "../types";

/** Setting the in and out points from the player, with their glows. */
export function useTrimPoints({ current, update, player }: ViewStore) {
  const flashPoint = (point: "in" | "out", kind: Flash) => {
    const field = point === "in" ? "inFlash" : "outFlash";
    update({ [field]: kind });
    // Earlier timers are not cancelled: each clears one second after its
    // own flash.
    setTimeout(() => update({ [field]: null }), 1000);
  };

  const playerTime = (): number | null =>
    player.current !== null && durationKnown(current.current.playerDuration)
      ? player.current.currentTime
      : null;

  const setFromVideo = (point: "in" | "out") => {
    const t = playerTime();
    if (t === null) return;
    const { inPoint, outPoint } = current.current;
    const allowed =
      point === "in" ? inPointAllowed(t, outPoint) : outPointAllowed(t, inPoint);
    if (allowed) update(point === "in" ? { inPoint: t } : { outPoint: t });
    flashPoint(point, allowed ? "success" : "error");
  };

  return {
    setInFromVideo: () => setFromVideo("in"),
    setOutFromVideo: () => setFromVideo("out"),
  };
}
