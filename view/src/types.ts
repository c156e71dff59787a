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
}

export type Flash = "success" | "error" | null;
