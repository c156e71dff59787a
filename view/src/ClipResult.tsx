// What a written clip shows, in the done box and in a list's written
// files alike: its proof, and the buttons to see it.
import { openClip } from "./bridge";
import { logToCore } from "./log";
import type { ProofText } from "./proof";

/** What a clip was read back to hold: its first and last frames with
 * their times, the line, and any warning. */
export function ProofLines({
  proof,
  proofError,
}: {
  proof: ProofText | null;
  proofError?: string | undefined;
}) {
  return (
    <>
      {proof && proof.pictures.length > 0 && (
        <div class="mt-2 flex justify-center gap-2" data-testid="proof-pictures">
          {proof.pictures.map((p) => (
            <figure key={p.caption} class="min-w-0 max-w-[45%]">
              <img
                src={p.url}
                alt={`The clip's frame, ${p.caption}`}
                class="mx-auto max-h-28 max-w-full rounded border border-green-200"
              />
              <figcaption class="mt-0.5 text-xs">{p.caption}</figcaption>
            </figure>
          ))}
        </div>
      )}
      {proof?.line && (
        <p class="mt-1 text-xs" data-testid="proof">
          {proof.line}
        </p>
      )}
      {proofError && (
        <p class="mt-1 text-xs font-medium text-orange-700" data-testid="proof-warning">
          The clip could not be read back: {proofError}
        </p>
      )}
      {proof?.warnings.map((w) => (
        <p key={w} class="mt-1 text-xs font-medium text-orange-700" data-testid="proof-warning">
          {w}
        </p>
      ))}
    </>
  );
}

const clipButton =
  "rounded-md border border-green-200 bg-white px-2 py-0.5 text-xs font-medium text-green-700 hover:bg-green-50";

/** The written file in the desktop's player, or its folder in the file
 * manager. */
export function ClipButtons({ path }: { path: string }) {
  const open = (folder: boolean) =>
    void openClip(path, folder).catch((e: unknown) =>
      logToCore("ERROR", `Could not open ${path}: ${String(e)}`),
    );
  return (
    <div class="mt-2 flex justify-center gap-2">
      <button type="button" class={clipButton} onClick={() => open(true)}>
        Show in folder
      </button>
      <button type="button" class={clipButton} onClick={() => open(false)}>
        Play clip
      </button>
    </div>
  );
}
