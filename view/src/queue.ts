// The queue of exports as pure rules: jobs added while one runs, moved,
// removed, retried, each with its progress and result; the next to run.
import type { ArgsOf } from "./commands";

export type JobCommand = "trim_video" | "export_segments" | "export_batch";
export type JobState = "queued" | "running" | "done" | "failed" | "cancelled" | "stopped";

export interface JobResult {
  outputs: string[];
  /** The proof's first and last pictures of each output, where read. */
  pictures: { first: string | null; last: string | null }[];
  error: string | null;
  /** Inputs of a batch that failed, with why. */
  failed: { inputPath: string; error: string }[];
}

export interface Job {
  id: number;
  title: string;
  /** The files it reads. */
  files: string[];
  command: JobCommand;
  args: ArgsOf<JobCommand>;
  state: JobState;
  progress: number;
  /** When it started and how far it had come then, for the time left. */
  startedMs: number | null;
  result: JobResult | null;
}

export type QueueAction =
  | { type: "loaded"; jobs: Job[] }
  | { type: "added"; job: Omit<Job, "id" | "state" | "progress" | "startedMs" | "result"> }
  | { type: "started"; id: number; atMs: number }
  | { type: "progress"; id: number; progress: number }
  | { type: "ended"; id: number; state: "done" | "failed" | "cancelled"; result: JobResult }
  | { type: "removed"; id: number }
  | { type: "moved"; id: number; by: number }
  | { type: "retried"; id: number };

export const emptyResult = (): JobResult => ({ outputs: [], pictures: [], error: null, failed: [] });

/** The queue after an action; the same list when it changes nothing. */
export function reduceQueue(jobs: Job[], a: QueueAction): Job[] {
  const at = "id" in a ? jobs.findIndex((j) => j.id === a.id) : -1;
  const change = (f: (j: Job) => Job) =>
    at < 0 ? jobs : jobs.map((j, i) => (i === at ? f(j) : j));
  switch (a.type) {
    case "loaded":
      return a.jobs;
    case "added": {
      const id = jobs.reduce((m, j) => Math.max(m, j.id), 0) + 1;
      return [...jobs, { ...a.job, id, state: "queued", progress: 0, startedMs: null, result: null }];
    }
    case "started":
      return change((j) => ({ ...j, state: "running", progress: 0, startedMs: a.atMs }));
    case "progress":
      return change((j) => (j.state === "running" ? { ...j, progress: a.progress } : j));
    case "ended":
      return change((j) => ({ ...j, state: a.state, result: a.result, progress: a.state === "done" ? 1 : j.progress }));
    case "removed":
      // A running job is cancelled, not removed.
      return at < 0 || jobs[at].state === "running" ? jobs : jobs.filter((_, i) => i !== at);
    case "moved": {
      const to = at + a.by;
      if (at < 0 || to < 0 || to >= jobs.length) return jobs;
      const next = [...jobs];
      [next[at], next[to]] = [next[to], next[at]];
      return next;
    }
    case "retried":
      return change((j) =>
        j.state === "failed" || j.state === "cancelled" || j.state === "stopped"
          ? { ...j, state: "queued", progress: 0, startedMs: null, result: null }
          : j,
      );
  }
}

/** The job to run next, when none runs. */
export function nextJob(jobs: Job[]): Job | null {
  if (jobs.some((j) => j.state === "running")) return null;
  return jobs.find((j) => j.state === "queued") ?? null;
}

/** Seconds left at the rate so far; null until it can be told. */
export function secondsLeft(job: Job, nowMs: number): number | null {
  if (job.state !== "running" || job.startedMs === null || job.progress < 0.02) return null;
  const spent = (nowMs - job.startedMs) / 1000;
  return (spent * (1 - job.progress)) / job.progress;
}

/** How many finished jobs keep their pictures when the queue is kept: the
 * rest keep their files and errors only. */
export const KEPT_PICTURES = 20;

/** The queue as it is kept between runs. */
export function keptJobs(jobs: Job[]): Job[] {
  let pictured = 0;
  return [...jobs].reverse().map((j) => {
    if (j.result === null || j.result.pictures.length === 0) return j;
    pictured += 1;
    return pictured <= KEPT_PICTURES ? j : { ...j, result: { ...j.result, pictures: [] } };
  }).reverse();
}
