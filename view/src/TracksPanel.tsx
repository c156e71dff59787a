import { refusal, trackLine } from "./tracks";
import type { Track } from "./types";

interface Props {
  tracks: Track[];
  ticked: number[];
  ext: string;
  disabled: boolean;
  onTick: (track: Track, on: boolean) => void;
}

/** Every stream of the file with a tick; those the output cannot hold by
 * stream copy are shown off, with the reason. */
export function TracksPanel(p: Props) {
  return (
    <fieldset class="rounded-lg border border-gray-200 p-3" data-testid="tracks">
      <legend class="px-1 text-sm font-medium text-gray-700">Tracks</legend>
      <ul class="flex flex-col gap-1">
        {p.tracks.map((t) => {
          const why = refusal(t, p.ext);
          return (
            <li key={t.index} class="text-sm">
              <label class="flex items-center gap-2 text-gray-700">
                <input
                  type="checkbox"
                  class="w-4 h-4 accent-blue-600"
                  checked={why === null && p.ticked.includes(t.index)}
                  disabled={p.disabled || why !== null}
                  onChange={(e) => p.onTick(t, (e.target as HTMLInputElement).checked)}
                />
                {trackLine(t)}
              </label>
              {why !== null && <p class="ml-6 text-xs text-gray-500">{why}</p>}
            </li>
          );
        })}
      </ul>
    </fieldset>
  );
}
