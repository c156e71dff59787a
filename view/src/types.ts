export interface VideoInfo {
  duration_secs: number;
  codec: string;
  width: number;
  height: number;
  file_size_bytes: number;
  file_name: string;
}

export type TrimStatus = "trimming" | "done" | "error";

export interface TrimProgress {
  status: TrimStatus;
  progress: number;
  speed: string;
  out_time_secs: number;
  error: string | null;
  output_path: string | null;
  /** On "done": what the clip was read back to hold, or why it could not
   * be read back. */
  proof?: ClipProof;
  proof_error?: string;
  /** An export's: the segment being written (from 1; 0 on the last
   * message), and on the last message every file left written. */
  segment?: number;
  outputs?: string[];
  /** A cut at the exact frames: the frames it encodes at its start and at
   * its end. */
  encoded_frames?: [number, number];
}

/** The clip read back: its ends on the source's clock, its frames, the
 * sound against the picture (seconds, positive: later). */
export interface ClipProof {
  first_secs: number | null;
  last_secs: number | null;
  frames: number;
  audio_start: number | null;
  audio_end: number | null;
  /** Small JPEGs of the clip's first and last frames, as data: URLs. */
  first_picture?: string | null;
  last_picture?: string | null;
  decode_errors: string[];
}

export type Flash = "success" | "error" | null;

export type TrackKind = "video" | "audio" | "subtitle" | "data" | "attachment";

export interface Track {
  index: number;
  kind: TrackKind;
  codec: string;
  language: string;
  title: string;
  default: boolean;
  cover: boolean;
  channel_layout: string;
  width: number;
  height: number;
  rotation: number;
  frame_rate: number;
  /** Video: when its last frame is shown, on the core's clock; null when
   * not known. */
  last_frame?: number | null;
  cannot_copy_into: string[];
  /** Video: why the exact start cannot be had for it, or null. */
  exact_start_refusal: string | null;
}

export type KeyframeMessage =
  | { status: "reading"; progress: number }
  | { status: "error"; error: string };
