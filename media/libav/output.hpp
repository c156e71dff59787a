#pragma once

#include "base/result.hpp"
#include "media/trim.hpp"

extern "C" {
#include <libavformat/avformat.h>
}

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace snip::media {

// An output file being written by libavformat: closed and freed however
// the writing ends.
struct FileOutputFree {
  void operator()(AVFormatContext *f) const {
    if (f->pb != nullptr) {
      avio_closep(&f->pb);
    }
    avformat_free_context(f);
  }
};
using FileOutputPtr = std::unique_ptr<AVFormatContext, FileOutputFree>;

// An output whose container the final name `named_as` chooses.
Result<FileOutputPtr> new_output(const std::string &named_as);
// Opens the file the output is written to, which may be another name.
Status open_output_file(AVFormatContext *out, const std::string &write_to);

// Why the output's header was refused (`rc`): a stream its container
// cannot hold, where that is why ("A .webm file cannot hold h264 video:
// save the clip as .mkv"), else `what` and libav's words.
Error header_error(const AVFormatContext *out, int rc, const std::string &what);

// A stream copied as it is: its parameters, time base, disposition, tags
// and side data (a phone's rotation).
// The edits for input stream `index` put on its output stream `out` of
// `file`: the turn on the main video, the tags on the track they name.
Status apply_edits(const OutputEdits &edits, int index, bool main_video,
                   const AVFormatContext *file, AVStream *out);

Status copy_stream_setup(const AVStream *in, AVStream *out);

// Replaces the stream's codec configuration with `data`.
Status set_extradata(AVCodecParameters *par, const std::string &data);

// Adds a chapter, numbered after those before it, to an output whose header
// is not yet written; the output frees it.
Status add_chapter(AVFormatContext *out, std::int64_t start, std::int64_t end,
                   AVRational time_base, const std::string &title);

// The streams a cut keeps: `tracks` where given (less the audio when it
// goes), else as FFmpeg chooses: the video and the best audio.
std::vector<int> kept_streams(const AVFormatContext *f, bool remove_audio,
                              const std::optional<std::vector<int>> &tracks,
                              int video);

} // namespace snip::media
