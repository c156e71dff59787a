import { useState } from "preact/hooks";
import type { TagEdits, Turn } from "./tagEdits";
import { refusal, trackLine } from "./tracks";
import type { Track } from "./types";

interface Props {
  tracks: Track[];
  ticked: number[];
  ext: string;
  disabled: boolean;
  /** Whether the file has tracks to choose from: else only the edits. */
  choosing: boolean;
  edits: TagEdits;
  onTick: (track: Track, on: boolean) => void;
  onTurn: (rotation: Turn | null) => void;
  onTag: (index: number, tags: { language?: string; title?: string; default?: boolean }) => void;
}

const field =
  "rounded border border-gray-300 bg-white px-1 py-0 text-xs text-gray-700 disabled:opacity-50";

/** Every stream of the file with a tick, those the output cannot hold by
 * stream copy shown off with the reason; and, asked for, what the cut
 * writes without encoding: the picture's turn and each track's language,
 * title and default flag. */
export function TracksPanel(p: Props) {
  const [editing, setEditing] = useState(false);
  const toggle = (
    <button
      type="button"
      class="ml-2 text-xs font-normal text-blue-700 hover:underline"
      onClick={() => setEditing(!editing)}
    >
      {editing ? "Done editing" : "Edit tags…"}
    </button>
  );
  if (!p.choosing && !editing) {
    return <div class="text-right">{toggle}</div>;
  }
  return (
    <fieldset class="rounded-lg border border-gray-200 px-3 py-2" data-testid="tracks">
      <legend class="px-1 text-sm font-medium text-gray-700">
        Tracks
        {toggle}
      </legend>
      <ul class="flex flex-col gap-1">
        {p.tracks.map((t) => {
          const why = refusal(t, p.ext);
          return (
            <li key={t.index} class="text-sm">
              <label class="flex items-center gap-2 text-gray-700">
                <input
                  type="checkbox"
                  class="h-4 w-4 accent-blue-600"
                  checked={why === null && p.ticked.includes(t.index)}
                  disabled={p.disabled || why !== null || !p.choosing}
                  onChange={(e) => p.onTick(t, (e.target as HTMLInputElement).checked)}
                />
                {trackLine(t)}
              </label>
              {why !== null && <p class="ml-6 text-xs text-gray-500">{why}</p>}
              {editing && <TrackTags track={t} {...p} />}
            </li>
          );
        })}
      </ul>
    </fieldset>
  );
}

/** One track's tags as the output will carry them. */
function TrackTags(p: Props & { track: Track }) {
  const t = p.track;
  const e = p.edits.tags[t.index] ?? {};
  const index = t.index;
  return (
    <div class="ml-6 mt-0.5 flex flex-wrap items-center gap-2 text-xs text-gray-600" data-testid="track-tags">
      {t.kind === "video" && !t.cover && (
        <label class="flex items-center gap-1">
          Turn
          <select
            class={field}
            aria-label={`Track ${index} turn`}
            disabled={p.disabled}
            value={p.edits.rotation === null ? "source" : String(p.edits.rotation)}
            onChange={(ev) => {
              const v = (ev.target as HTMLSelectElement).value;
              p.onTurn(v === "source" ? null : (Number(v) as Turn));
            }}
          >
            <option value="source">as the source ({t.rotation}°)</option>
            {[0, 90, 180, 270].map((r) => (
              <option key={r} value={String(r)}>
                {r}°
              </option>
            ))}
          </select>
        </label>
      )}
      <label class="flex items-center gap-1">
        Language
        <input
          class={`${field} w-12`}
          aria-label={`Track ${index} language`}
          maxLength={3}
          disabled={p.disabled}
          value={e.language ?? t.language}
          onInput={(ev) => p.onTag(index, { language: (ev.target as HTMLInputElement).value.toLowerCase() })}
        />
      </label>
      <label class="flex items-center gap-1">
        Title
        <input
          class={`${field} w-36`}
          aria-label={`Track ${index} title`}
          disabled={p.disabled}
          value={e.title ?? t.title}
          onInput={(ev) => p.onTag(index, { title: (ev.target as HTMLInputElement).value })}
        />
      </label>
      <label class="flex items-center gap-1">
        <input
          type="checkbox"
          class="h-3.5 w-3.5 accent-blue-600"
          aria-label={`Track ${index} default`}
          disabled={p.disabled}
          checked={e.default ?? t.default}
          onChange={(ev) => p.onTag(index, { default: (ev.target as HTMLInputElement).checked })}
        />
        default
      </label>
    </div>
  );
}
