#include "media/segments/whole_mp4.hpp"

namespace snip::media {

// Without its byte copy here, every join goes packet by packet.
Result<bool> join_whole_files(const ExportRequest & /*request*/,
                              const std::string & /*write_to*/,
                              const SegmentJoinProgress & /*progress*/) {
  return false;
}

} // namespace snip::media
