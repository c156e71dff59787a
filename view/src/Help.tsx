import { QuestionIcon } from "./icons";

const Key = ({ k }: { k: string }) => (
  <kbd class="px-1.5 py-0.5 bg-gray-100 border border-gray-300 rounded text-xs font-mono font-semibold">
    {k}
  </kbd>
);

/** The bar's "?" button, which opens the shortcuts. */
export function HelpToggle({ onOpen }: { onOpen: () => void }) {
  return (
    <button
      type="button"
      class="ml-auto flex items-center gap-1 rounded-md px-1.5 py-0.5 text-xs text-gray-500 hover:bg-gray-100 hover:text-gray-700"
      aria-label="How to set trim points"
      title="How to set trim points and the keyboard shortcuts (Ctrl+?)"
      onClick={onOpen}
    >
      <QuestionIcon class="h-4 w-4" />
      Keys
    </button>
  );
}

/** At the top of the side panel: the workspace stays as it was. */
export function HelpPanel({ onClose }: { onClose: () => void }) {
  return <HelpText onClose={onClose} />;
}

function HelpText({ onClose }: { onClose: () => void }) {
  return (
    <section
      aria-label="Help"
      class="flex flex-col gap-3 rounded-lg border border-gray-200 bg-gray-50 p-4 text-sm"
    >
      <h3 class="font-semibold text-gray-800">How to set trim points</h3>
      <div class="flex flex-col gap-2 text-gray-600">
        <p>
          <span class="font-medium text-gray-700">Keyboard shortcuts:</span>{" "}
          While the video plays, press <Key k="I" /> to mark where your clip
          starts, and <Key k="O" /> to mark where it ends.
        </p>
        <p>
          <span class="font-medium text-gray-700">Moving around:</span>{" "}
          <Key k="Space" /> plays and pauses, <Key k="←" /> and{" "}
          <Key k="→" /> step one frame, <Key k="Shift" />+<Key k="←" /> and{" "}
          <Key k="Shift" />+<Key k="→" /> move one second, <Key k="↑" /> and{" "}
          <Key k="↓" /> jump to the previous and next keyframe,{" "}
          <Key k="Home" /> and <Key k="End" /> go to the start and the end,{" "}
          <Key k="P" /> plays from the in point to the out point and{" "}
          <Key k="L" /> plays it round and round, and <Key k="C" /> saves the
          frame on screen as a picture beside the video.
          Click the bar under the video to go there, or drag its handles to
          move the points; <Key k="Ctrl" />+wheel zooms it around the
          pointer and <Key k="Shift" />+wheel moves along it.
        </p>
        <p>
          <span class="font-medium text-gray-700">Several segments:</span>{" "}
          <Key k="A" /> keeps the marked part in the list beside the video and
          starts the next one where it ends (later, <Key k="Enter" /> in the
          out card does too). Click a row to change its points with the cards,
          the handles or <Key k="I" /> and <Key k="O" />; <Key k="Delete" />{" "}
          removes it, <Key k="Alt" />+<Key k="↑" /> and <Key k="Alt" />+
          <Key k="↓" /> (or a drag) move it, <Key k="S" /> splits it at the
          playhead, and Invert keeps the parts between the segments instead
          ("cut the ads out"). <Key k="Ctrl" />+<Key k="Z" /> undoes,{" "}
          <Key k="Ctrl" />+<Key k="Shift" />+<Key k="Z" /> redoes, and{" "}
          <Key k="F9" /> hides and shows the list. The list
          is saved as one file per segment or joined into one (cut at the
          exact frames, each join goes from the frame before one out point
          to the frame at the next in point), and kept for the video until
          you open it again.
        </p>
        <p>
          <span class="font-medium text-gray-700">Keyframes:</span> a lossless
          cut can only start on a keyframe (the ticks on the bar). When your
          in point is between two, the clip starts at the one before it, and
          the note above the bar says how much earlier.
        </p>
        <p>
          <span class="font-medium text-gray-700">Cut at the exact frames:</span>{" "}
          the clip starts on your in point's own frame and ends on the frame
          before the one shown at your out point. Only the frames from the in point
          to the next keyframe, and the few at the end that refer past the out
          point, are encoded again (H.264, HEVC, VP8, VP9, AV1, MPEG-2 and MPEG-4, at a quality you cannot
          tell apart); the rest is copied untouched. The Trim button then says
          "Exact Frames".
        </p>
        <p>
          <span class="font-medium text-gray-700">After a trim:</span> the
          clip is read back, and the box above the bar shows its first and
          last frames with their times, and says so where it starts or ends
          elsewhere than your points.
        </p>
        <p>
          <span class="font-medium text-gray-700">Visual feedback:</span> The
          card glows <span class="text-green-600 font-medium">green</span> when
          a point is set successfully, or{" "}
          <span class="text-red-600 font-medium">red</span> if the in point
          would be after the out point.
        </p>
      </div>
      <div>
        <button
          type="button"
          class="text-sm font-medium text-blue-600 hover:text-blue-800"
          onClick={onClose}
        >
          Got it
        </button>
      </div>
    </section>
  );
}

export function Footer() {
  return (
    <p class="text-xs text-gray-400 text-center border-t border-gray-100 pt-2">
      Powered by native ffmpeg. No file size limits. No internet required.
    </p>
  );
}
