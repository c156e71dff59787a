import { useEffect, useRef, useState } from "preact/hooks";
import { Channel, invoke } from "../bridge";
import { logToCore } from "../log";
import {
  emptyResult,
  type Job,
  type JobCommand,
  type JobResult,
  keptJobs,
  nextJob,
  type QueueAction,
  reduceQueue,
} from "../queue";
import type { ArgsOf } from "../commands";
import type { TrimProgress } from "../types";

/** A message of a job's run: a trim's, with an export's and a batch's
 * lists on the last one. */
type JobMessage = TrimProgress & {
  outputs?: string[];
  failed?: { inputPath: string; error: string }[];
};

/** The queue of exports: kept in the data folder, run one at a time while
 * no trim of the page's own runs (`busy`), each job's result collected
 * from its messages. */
export function useQueue(busy: boolean) {
  const [jobs, setJobs] = useState<Job[]>([]);
  const current = useRef(jobs);
  const loaded = useRef(false);
  // The job the user asked to stop: its run ends as cancelled.
  const stopping = useRef<number | null>(null);
  const dispatch = (a: QueueAction) => {
    const next = reduceQueue(current.current, a);
    if (next === current.current) return;
    current.current = next;
    setJobs(next);
    // Kept at each change of state, not at each step of progress.
    if (loaded.current && a.type !== "progress")
      invoke("save_queue", { jobs: keptJobs(next) }).catch((e) =>
        logToCore("queue", `Not kept: ${String(e)}`),
      );
  };

  useEffect(() => {
    invoke("load_queue", {})
      .then((answer) => {
        loaded.current = true;
        // A shell that keeps no queue answers nothing.
        const kept = Array.isArray(answer?.jobs) ? (answer.jobs as Job[]) : [];
        if (kept.length > 0) dispatch({ type: "loaded", jobs: [...kept, ...current.current] });
      })
      .catch((e) => {
        loaded.current = true;
        logToCore("queue", `Not read: ${String(e)}`);
      });
  }, []);

  const run = async (job: Job) => {
    dispatch({ type: "started", id: job.id, atMs: Date.now() });
    const result: JobResult = emptyResult();
    let last: JobMessage | null = null;
    const channel = new Channel<JobMessage>((m) => {
      last = m;
      if (m.output_path && m.proof)
        result.pictures.push({
          first: m.proof.first_picture ?? null,
          last: m.proof.last_picture ?? null,
        });
      if (m.status === "trimming") dispatch({ type: "progress", id: job.id, progress: m.progress });
    });
    try {
      await invoke(job.command, job.args as ArgsOf<typeof job.command> as never, channel);
    } catch (e) {
      result.error = String(e);
    } finally {
      channel.close();
    }
    const end = last as JobMessage | null;
    if (end !== null) {
      result.outputs = end.outputs ?? (end.output_path ? [end.output_path] : []);
      result.failed = end.failed ?? [];
      if (end.status === "error") result.error = end.error;
    }
    const asked = stopping.current === job.id;
    stopping.current = null;
    const state =
      result.error === null
        ? "done"
        : asked || result.error === "Trim cancelled"
          ? "cancelled"
          : "failed";
    logToCore("queue", `${job.title}: ${state}${result.error ? ` (${result.error})` : ""}`);
    dispatch({ type: "ended", id: job.id, state, result });
  };

  // The next job starts as soon as nothing runs.
  useEffect(() => {
    const next = nextJob(jobs);
    if (next !== null && !busy) void run(next);
  }, [jobs, busy]);

  return {
    jobs,
    add: (command: JobCommand, args: ArgsOf<JobCommand>, title: string, files: string[]) =>
      dispatch({ type: "added", job: { command, args, title, files } }),
    remove: (id: number) => dispatch({ type: "removed", id }),
    move: (id: number, by: number) => dispatch({ type: "moved", id, by }),
    retry: (id: number) => dispatch({ type: "retried", id }),
    cancel: (id: number) => {
      stopping.current = id;
      invoke("cancel_trim", {}).catch(() => {});
    },
  };
}

export type QueueActions = ReturnType<typeof useQueue>;
