import type { ComponentChildren } from "preact";
import { useEffect, useState } from "preact/hooks";
import { coreTime, seekTo } from "./clock";
import { captureFrame } from "./selection";
import { useDetection } from "./hooks/useDetection";
import { DetectBar } from "./DetectBar";
import { FrameTimes } from "./frameTimes";
import { Footer, HelpPanel, HelpToggle } from "./Help";
import { useShellEvents } from "./hooks/useShellEvents";
import { useTrimPoints } from "./hooks/useTrimPoints";
import { useTrimRun } from "./hooks/useTrimRun";
import { useVideoSelection } from "./hooks/useVideoSelection";
import { Player } from "./Player";
import { durationKnown } from "./points";
import { SelectButton } from "./SelectButton";
import { loadSettings, saveSettings } from "./settings";
import { running } from "./model";
import { useViewStore } from "./state";
import { Timeline } from "./Timeline";
import { Readout } from "./Readout";
import { isTurned } from "./tracks";
import { TrimSection } from "./TrimSection";
import { useIntoView } from "./useIntoView";
import { useSegments } from "./hooks/useSegments";
import { segmentColour } from "./segmentExport";
import { SegmentList } from "./SegmentList";
import { useQueue } from "./hooks/useQueue";
import { QueuePanel } from "./QueuePanel";
import { BatchPanel } from "./BatchPanel";
import { toWire } from "./hooks/useSegments";
import { listExact } from "./segmentExport";
import { openManyDialog } from "./bridge";
import { formats } from "./formats";
import { plainError } from "./errors";
import { SoundChoice, soundsOf } from "./SoundChoice";
import { useSoundChoice } from "./hooks/useSoundChoice";

function ErrorBox({ message }: { message: string }) {
  const box = useIntoView<HTMLDivElement>(message);
  const plain = plainError(message);
  return (
    <div
      ref={box}
      class="rounded-lg border border-red-200 bg-red-50 p-3 text-sm text-red-700"
      data-testid="error"
    >
      {plain === null ? (
        message
      ) : (
        <>
          <p class="font-medium" data-testid="error-plain">
            {plain}
          </p>
          <p class="mt-0.5 text-xs break-all">{message}</p>
        </>
      )}
    </div>
  );
}

export function TrimView() {
  const [s, store] = useViewStore();
  const { dispatch } = store;
  const selectVideo = useVideoSelection(store);
  // One list of frame times for the keys and the points, read as needed.
  const [frames] = useState(() => new FrameTimes());
  const { setInFromVideo, setOutFromVideo, setTyped, setDragged } = useTrimPoints(store, frames);
  const { planTrim, startTrim, cancel } = useTrimRun(store);
  const queue = useQueue(running(s.run));
  // The files of a batch being set up, or null.
  const [batch, setBatch] = useState<string[] | null>(null);
  useEffect(() => {
    void loadSettings().then(({ cutAt }) => {
      if (cutAt) dispatch({ type: "cut at chosen", cutAt });
    });
  }, [dispatch]);
  const segments = useSegments(store, s.file.videoInfo, selectVideo);
  const chooseSound = useSoundChoice(store);
  const detect = useDetection(store);
  const [listShown, setListShown] = useState(true);
  const pickBatch = () =>
    void openManyDialog({ filters: [{ name: "Video", extensions: formats.video }] })
      .then((paths) => paths.length > 0 && setBatch(paths))
      .catch(() => {});
  useShellEvents({
    pickBatch,
    selectVideo,
    setInFromVideo,
    setOutFromVideo,
    player: store.player,
    store,
    segments,
    frames,
    find: detect.find,
    showShortcuts: () => dispatch({ type: "help toggled", open: true }),
    toggleList: () => setListShown((shown) => !shown),
  });

  const { file, marks } = s;
  const showTrim = file.videoUrl !== null && durationKnown(file.playerDuration);
  // Go on a card: inside the frame shown at its point, by the file's frame
  // times where the core reads them.
  const showAt = (t: number) => {
    const path = store.current.current.file.selectedPath;
    void (path !== null ? frames.showing(path, t) : Promise.resolve(null)).then((at) => {
      if (store.player.current) seekTo(store.player.current, at ?? t);
    });
  };

  const cuts = s.list.cuts.present;
  const sound = soundsOf(file.tracks, file.sound);
  const aside =
    (showTrim && listShown) || s.helpOpen || queue.jobs.length > 0 || batch !== null;
  const help = s.helpOpen && (
    <HelpPanel onClose={() => dispatch({ type: "help toggled", open: false })} />
  );
  if (file.videoUrl === null)
    return (
      <div class="flex min-h-screen flex-col gap-3 p-4 md:flex-row md:items-start md:justify-center">
        <div class="mx-auto flex w-full max-w-2xl flex-col gap-3">
          <Title />
          <SelectButton
            probing={file.probing}
            disabled={running(s.run)}
            onSelect={() => void selectVideo()}
          />
          {s.errorMessage !== null && <ErrorBox message={s.errorMessage} />}
          <Footer />
        </div>
        {aside && <Side>{sidePanels()}</Side>}
      </div>
    );

  // The player takes what the window leaves; the timeline and the bar
  // under it keep their heights; the list stands at the side.
  return (
    <div class="flex gap-3 p-3 max-md:flex-col md:h-screen">
      <main class="flex min-h-0 min-w-0 flex-1 flex-col gap-2 max-md:h-[calc(100vh-1.5rem)]">
        <Player
          url={file.videoUrl}
          preview={file.preview}
          clockOffset={file.clockOffset}
          info={file.videoInfo}
          turned={isTurned(file.tracks)}
          player={store.player}
          error={file.playerError}
          stillAt={marks.inPoint ?? 0}
          onDuration={(duration) => dispatch({ type: "player duration", duration })}
          onError={(why) => dispatch({ type: "player error", why })}
          onChange={() => void selectVideo()}
          soundAt={file.sound !== null ? sound.at : null}
          readout={
            showTrim && (
              <div class="flex min-w-0 shrink-0 items-center gap-2">
                {sound.heard !== null && (
                  <SoundChoice sounds={sound.sounds} chosen={sound.heard} choose={chooseSound} />
                )}
                <Readout
                  player={store.player}
                  rate={file.tracks?.find((t) => t.kind === "video" && !t.cover)?.frame_rate ?? null}
                />
                <button
                  type="button"
                  class="rounded border border-gray-300 px-2 py-0 text-xs text-gray-700 hover:bg-gray-50"
                  title="Save the frame on screen as a picture (C)"
                  onClick={() => {
                    const video = store.player.current;
                    if (video && file.selectedPath !== null)
                      void captureFrame(file.selectedPath, coreTime(video));
                  }}
                >
                  Save frame
                </button>
              </div>
            )
          }
        />

        {showTrim && (
          <Timeline
            path={file.selectedPath}
            aspect={
              file.videoInfo && file.videoInfo.height > 0
                ? isTurned(file.tracks)
                  ? file.videoInfo.height / file.videoInfo.width
                  : file.videoInfo.width / file.videoInfo.height
                : undefined
            }
            hasSound={file.tracks === null || file.tracks.some((t) => t.kind === "audio")}
            sound={file.sound}
            duration={file.playerDuration!}
            inPoint={marks.inPoint}
            outPoint={marks.outPoint}
            keyframes={file.keyframes}
            reading={file.keyframeProgress}
            player={store.player}
            // The segments of the file in the player.
            segments={cuts.cuts.flatMap((c, i) =>
              c.input === file.selectedPath
                ? [
                    {
                      start: c.start,
                      end: c.end,
                      colour: segmentColour(i),
                      selected: c.id === cuts.selected,
                    },
                  ]
                : [],
            )}
            onIn={(t) => setDragged("in", t)}
            onOut={(t) => setDragged("out", t)}
            found={
              detect.detection.state === "found"
                ? detect.detection.ranges.map((r) => ({ start: r.startSecs, end: r.endSecs }))
                : undefined
            }
          />
        )}

        {showTrim && (
          <TrimSection
            file={file}
            marks={marks}
            choices={s.choices}
            run={s.run}
            entersSegment={cuts.cuts.length > 0 && cuts.selected === null}
            dispatch={dispatch}
            setInFromVideo={setInFromVideo}
            setOutFromVideo={setOutFromVideo}
            setTyped={setTyped}
            showAt={showAt}
            startTrim={() => void startTrim()}
            queueTrim={() =>
              void planTrim().then(
                (plan) => plan && queue.add("trim_video", plan.args, plan.title, plan.files),
              )
            }
            cancel={cancel}
            chooseCutAt={(cutAt) => {
              dispatch({ type: "cut at chosen", cutAt });
              saveSettings({ cutAt });
            }}
            notes={
              <>
                <DetectBar d={detect} />
                {s.errorMessage !== null && <ErrorBox message={s.errorMessage} />}
              </>
            }
            help={<HelpToggle onOpen={() => dispatch({ type: "help toggled", open: true })} />}
          />
        )}
        {!showTrim && s.errorMessage !== null && <ErrorBox message={s.errorMessage} />}
      </main>
      {aside && <Side>{sidePanels()}</Side>}
    </div>
  );

  function sidePanels() {
    return (
        <>
          {help}
          {showTrim && listShown && (
            <SegmentList
              list={s.list}
              files={s.files}
              file={file}
              choices={s.choices}
              run={s.run}
              actions={segments}
              player={store.player}
              chooseMode={(mode) => dispatch({ type: "segment mode", mode })}
              answerRestore={(take) => dispatch({ type: "restore answered", take })}
              queueExport={() =>
                void segments
                  .planExport()
                  .then(
                    (plan) => plan && queue.add("export_segments", plan.args, plan.title, plan.files),
                  )
              }
            />
          )}
          <BatchPanel
            paths={batch}
            segments={toWire(
              cuts.cuts.filter((c) => c.input === file.selectedPath),
              file.selectedPath,
            )}
            exact={listExact(s)}
            removeAudio={s.choices.removeAudio}
            onQueue={(args, title, files) => queue.add("export_batch", args, title, files)}
            onClose={() => setBatch(null)}
          />
          <QueuePanel q={queue} />
        </>
    );
  }
}

/** The side panel: the segment list, a batch, the queue. */
function Side({ children }: { children: ComponentChildren }) {
  return (
    <aside
      class="flex shrink-0 flex-col gap-3 md:max-h-full md:w-72 md:overflow-y-auto lg:w-80 xl:w-96"
      aria-label="Side panel"
    >
      {children}
    </aside>
  );
}

function Title() {
  return (
    <header class="mb-1 text-center">
      <h1 class="text-2xl font-bold text-gray-900">
        <span class="text-orange-500">Snip</span>wright
      </h1>
      <p class="text-sm text-gray-500">Desktop — No size limits</p>
    </header>
  );
}
