// The media server's secret token never goes into the log: the log file is
// the user's, but its lines end up in bug reports.

const MEDIA_URL = /(http:\/\/127\.0\.0\.1:\d+\/)[0-9a-f]{32}\//g;

/** The text with the token of every media URL replaced by "…". */
export function redactToken(text: string): string {
  return text.replace(MEDIA_URL, "$1…/");
}
