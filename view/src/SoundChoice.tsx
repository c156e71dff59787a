import type { Track } from "./types";

/** A sound track as the choice names it: "#2 · fra · "Français" · stereo". */
export function soundLabel(t: Track): string {
  return [`#${t.index}`, t.language, t.title && `"${t.title}"`, t.channel_layout || t.codec]
    .filter(Boolean)
    .join(" · ");
}

/** The sound the player plays and the timeline draws, where a file has
 * more than one. */
export function SoundChoice(p: {
  sounds: Track[];
  chosen: number;
  choose: (index: number) => void;
}) {
  if (p.sounds.length < 2) return null;
  return (
    <label class="flex min-w-0 items-center gap-1 text-xs text-gray-700" data-testid="sound-choice">
      <span>Sound:</span>
      <select
        class="min-w-0 max-w-[14rem] rounded border border-gray-300 bg-white px-1 py-0 text-xs text-gray-700"
        value={String(p.chosen)}
        onChange={(e) => p.choose(Number((e.target as HTMLSelectElement).value))}
      >
        {p.sounds.map((t) => (
          <option key={t.index} value={String(t.index)}>
            {soundLabel(t)}
          </option>
        ))}
      </select>
    </label>
  );
}

/** The file's sound tracks, and the one heard: the chosen, else the one
 * marked default, else the first. */
export function soundsOf(tracks: Track[] | null, chosen: number | null) {
  const sounds = (tracks ?? []).filter((t) => t.kind === "audio");
  const heard =
    sounds.find((t) => t.index === chosen) ?? sounds.find((t) => t.default) ?? sounds[0];
  return { sounds, heard: heard?.index ?? null, at: heard ? sounds.indexOf(heard) : null };
}
