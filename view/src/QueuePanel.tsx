import { barPercent, formatTimecode } from "./format";
import type { QueueActions } from "./hooks/useQueue";
import { type Job, secondsLeft } from "./queue";

const tool =
  "rounded-md bg-gray-100 hover:bg-gray-200 px-2 py-0.5 text-xs font-medium text-gray-700 disabled:opacity-50";

const STATE_TEXT: Record<Job["state"], string> = {
  queued: "Waiting",
  running: "Running",
  done: "Done",
  failed: "Failed",
  cancelled: "Cancelled",
  stopped: "Stopped when the program ended",
};

const fileName = (path: string) => path.split(/[\\/]/).pop() ?? path;

function JobRow({ job, index, count, q }: { job: Job; index: number; count: number; q: QueueActions }) {
  const left = secondsLeft(job, Date.now());
  const r = job.result;
  return (
    <li class="flex flex-col gap-1 rounded-md border border-gray-200 px-2 py-1 text-xs" data-testid="job">
      <div class="flex items-center gap-2">
        <span class="min-w-0 flex-1 truncate font-medium text-gray-800" title={job.files.join("\n")}>
          {job.title}
        </span>
        <span class="shrink-0 text-gray-500" data-testid="job-state">
          {STATE_TEXT[job.state]}
          {left !== null ? `, ${formatTimecode(left)} left` : ""}
        </span>
        {job.state === "queued" && (
          <>
            <button type="button" class={tool} disabled={index === 0} onClick={() => q.move(job.id, -1)}>
              Up
            </button>
            <button type="button" class={tool} disabled={index + 1 === count} onClick={() => q.move(job.id, 1)}>
              Down
            </button>
          </>
        )}
        {job.state === "running" ? (
          <button type="button" class={tool} onClick={() => q.cancel(job.id)}>
            Cancel
          </button>
        ) : (
          <button type="button" class={tool} onClick={() => q.remove(job.id)}>
            Remove
          </button>
        )}
        {(job.state === "failed" || job.state === "cancelled" || job.state === "stopped") && (
          <button type="button" class={tool} onClick={() => q.retry(job.id)}>
            Retry
          </button>
        )}
      </div>
      <span class="truncate text-gray-500">{job.files.map(fileName).join(", ")}</span>
      {job.state === "running" && (
        <div class="h-1.5 w-full rounded-full bg-gray-200">
          <div class="h-1.5 rounded-full bg-blue-600" style={{ width: `${barPercent(job.progress)}%` }} />
        </div>
      )}
      {r !== null && r.error !== null && <span class="text-red-700">{r.error}</span>}
      {r !== null &&
        r.failed.map((f) => (
          <span key={f.inputPath} class="text-red-700">
            {fileName(f.inputPath)}: {f.error}
          </span>
        ))}
      {r !== null && r.outputs.length > 0 && (
        <ul class="ml-4 list-disc text-gray-700" data-testid="job-outputs">
          {r.outputs.map((o, i) => (
            <li key={o} class="break-all">
              {o}
              {r.pictures[i] && (
                <span class="ml-2 inline-flex gap-1 align-middle">
                  {[r.pictures[i].first, r.pictures[i].last].map((src, k) =>
                    src ? <img key={k} src={src} class="h-8 rounded-sm" alt={k === 0 ? "first frame" : "last frame"} /> : null,
                  )}
                </span>
              )}
            </li>
          ))}
        </ul>
      )}
    </li>
  );
}

/** The queue of exports: each job with its files, progress, time left and
 * result; waiting ones moved or removed, a running one cancelled, a failed
 * one tried again. */
export function QueuePanel({ q }: { q: QueueActions }) {
  if (q.jobs.length === 0) return null;
  return (
    <section
      class="flex flex-col gap-2 rounded-lg border border-gray-200 bg-white p-3"
      data-testid="queue"
      aria-label="Queue"
    >
      <h2 class="text-sm font-semibold text-gray-800">Queue</h2>
      <ol class="flex max-h-72 flex-col gap-1 overflow-y-auto">
        {q.jobs.map((job, i) => (
          <JobRow key={job.id} job={job} index={i} count={q.jobs.length} q={q} />
        ))}
      </ol>
    </section>
  );
}
