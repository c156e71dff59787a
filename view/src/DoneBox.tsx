import { openUrl } from "./bridge";
import { ClipButtons, ProofLines } from "./ClipResult";
import { tipUrl } from "./format";
import type { ProofText } from "./proof";
import { useIntoView } from "./useIntoView";

const WEBSITE_HOST = import.meta.env.VITE_WEBSITE_HOST ?? "snipwright.example";

/** "Trim complete!" with where the clip went, what it was read back to
 * hold, and the tip link. */
export function DoneBox({
  outputPath,
  proof,
  proofError,
}: {
  outputPath: string;
  proof: ProofText | null;
  proofError?: string | undefined;
}) {
  const box = useIntoView<HTMLDivElement>(outputPath);
  return (
    <div
      ref={box}
      class="bg-green-50 border border-green-200 rounded-lg p-3 text-sm text-green-700 text-center"
      data-testid="done"
    >
      <p class="font-medium">Trim complete!</p>
      <p class="text-xs mt-1 break-all">Saved to: {outputPath}</p>
      <ProofLines proof={proof} proofError={proofError} />
      <ClipButtons path={outputPath} />
      <p class="text-xs text-gray-400 mt-2">
        Built and maintained by one developer. If this saved you time,{" "}
        <button
          type="button"
          class="text-orange-500 hover:text-orange-600 font-medium underline underline-offset-2"
          onClick={() => void openUrl(tipUrl(WEBSITE_HOST)).catch(() => {})}
        >
          leave a tip
        </button>{" "}
        — it keeps this tool free for everyone.
      </p>
    </div>
  );
}
