/** A plain sentence for an error the core words as the system or FFmpeg
 * gave it: the OS error number or FFmpeg's status is for the log, the
 * sentence for the user. Null where the core's text is plain already. */
export function plainError(text: string): string | null {
  for (const [pattern, sentence] of PLAIN) if (pattern.test(text)) return sentence;
  return null;
}

const PLAIN: [RegExp, string][] = [
  [/\(os error 28\)|No space left on device/i, "The disk is full. Free some space or save somewhere else."],
  [/\(os error 122\)|Disk quota exceeded/i, "Your share of the disk is used up. Free some space or save somewhere else."],
  [/\(os error 13\)|\(os error 1\)|Permission denied|Operation not permitted/i,
    "The program is not allowed to read or write there. Choose another folder or file."],
  [/\(os error 30\)|Read-only file system/i, "That disk can only be read. Save somewhere else."],
  [/\(os error 2\)|No such file or directory/i, "A file or folder was not found: it may have been moved, renamed or removed."],
  [/\(os error 36\)|File name too long/i, "The file's name or folder path is too long. Choose a shorter one."],
  [/\(os error 5\)|Input\/output error/i, "The disk could not be read or written: it may be failing or was disconnected."],
  [/\(os error 1[29]\)|Cannot allocate memory/i, "The computer ran out of memory."],
  [/\(os error \d+\)/, "The system refused the operation."],
  [/Invalid data found when processing input/i, "The file is damaged or is not a video FFmpeg can read."],
  [/ffmpeg exited with code|FFmpeg .*status/i, "FFmpeg stopped before the clip was finished."],
];
