// Every command the page sends, with what it takes and what it answers:
// a name outside this map, or arguments of another shape, do not compile.
import type { Formats } from "./formats";
import type { Track, VideoInfo } from "./types";

interface Filter {
  name: string;
  extensions: string[];
}
/** A segment as the core reads and writes it. */
export interface WireCut {
  startSecs: number;
  endSecs: number;
  label?: string;
  /** The file it is cut from, where not the call's. */
  inputPath?: string;
}
/** A project as the core reads it back. */
export interface ProjectRead {
  files: { path: string; size: number; modified: number; state: "ok" | "missing" | "changed" }[];
  segments: WireCut[];
  choices: Record<string, unknown>;
}
/** A track's tags changed on the way out. */
export interface TrackEdit {
  index: number;
  language?: string;
  title?: string;
  default?: boolean;
}
/** What a cut may change without encoding. */
interface Edits {
  rotation?: 0 | 90 | 180 | 270;
  trackEdits?: TrackEdit[];
}
/** What a trim and an export share. */
interface CutArgs extends Edits {
  inputPath: string;
  removeAudio: boolean;
  pictures?: boolean;
  tracks?: number[];
  exactStart?: boolean;
  exactEnd?: boolean;
}
/** A part found by detect_segments; a cut between scenes has no length. */
export interface FoundRange {
  startSecs: number;
  endSecs: number;
}

export interface Commands {
  probe_video: { args: { filePath: string }; answer: VideoInfo };
  probe_tracks: { args: { filePath: string }; answer: Track[] | null };
  probe_keyframes: { args: { filePath: string }; answer: number[] | null };
  probe_frames: { args: { filePath: string; atSecs: number }; answer: unknown };
  probe_thumbnails: {
    args: { filePath: string; times: number[]; height: number };
    answer: { thumbnails: { timeSecs: number; keyframeSecs: number; picture: string }[] };
  };
  probe_waveform: {
    args: {
      filePath: string;
      track?: number;
      peaksPerSecond: number;
      startSecs?: number;
      endSecs?: number;
    };
    answer: { peaksPerSecond: number; startSecs: number; peaks: [number, number][] };
  };
  detect_segments: {
    args: {
      filePath: string;
      kind: "silence" | "black" | "scene";
      threshold?: number;
      minSecs?: number;
      track?: number;
    };
    answer: { ranges: FoundRange[] };
  };
  capture_frame: { args: { filePath: string; timeSecs: number; outputPath: string }; answer: null };
  preview_warm_up: { args: Record<string, never>; answer: { mime: string; clip: string } | null };
  trim_video: {
    args: CutArgs & { outputPath: string; startSecs: number; endSecs: number };
    answer: null;
  };
  export_segments: {
    args: CutArgs & {
      segments: WireCut[];
      mode: "separate" | "join";
      outputPath?: string;
      outputFolder?: string;
      chapters?: boolean;
    };
    answer: null;
  };
  cancel_trim: { args: Record<string, never>; answer: null };
  write_log: { args: { message: string }; answer: null };
  get_log_path: { args: Record<string, never>; answer: string };
  get_formats: { args: Record<string, never>; answer: Formats };
  get_settings: { args: Record<string, never>; answer: unknown };
  save_settings: { args: { settings: object }; answer: null };
  list_videos: { args: { folderPath: string }; answer: string[] };
  recall_segments: { args: { inputPath: string }; answer: { segments: WireCut[] } | null };
  remember_segments: { args: { inputPath: string; segments: WireCut[] }; answer: null };
  read_cut_list: { args: { path: string; durationSecs: number }; answer: { segments: WireCut[] } };
  write_cut_list: { args: { path: string; segments: WireCut[] }; answer: null };
  export_batch: {
    args: Edits & {
      inputPaths: string[];
      segments: WireCut[];
      mode: "separate" | "join";
      outputFolder: string;
      removeAudio: boolean;
      pictures?: boolean;
      exactStart?: boolean;
      exactEnd?: boolean;
    };
    answer: null;
  };
  load_queue: { args: Record<string, never>; answer: { jobs: unknown[] } };
  save_queue: { args: { jobs: object[] }; answer: null };
  write_project: {
    args: { path: string; files: string[]; segments: WireCut[]; choices: object };
    answer: null;
  };
  "shell:open_project": { args: { path: string }; answer: ProjectRead };
  "shell:media_url": { args: { path: string }; answer: string };
  "shell:dialog_open": { args: { multiple?: false; filters: Filter[] }; answer: string | null };
  "shell:dialog_open_many": { args: { filters: Filter[] }; answer: string[] };
  "shell:dialog_folder": { args: { folder?: string }; answer: string | null };
  "shell:dialog_save": {
    args: { defaultPath: string; folder?: string; filters: Filter[] };
    answer: string | null;
  };
  "shell:open_url": { args: { url: string }; answer: null };
  "shell:open_clip": { args: { path: string; folder: boolean }; answer: null };
  "shell:preview_part": { args: { url: string; what: string; id: number }; answer: number };
  "shell:preview_drop": { args: { id: number }; answer: null };
}

export type CommandName = keyof Commands;
export type ArgsOf<K extends CommandName> = Commands[K]["args"];
export type AnswerOf<K extends CommandName> = Commands[K]["answer"];
