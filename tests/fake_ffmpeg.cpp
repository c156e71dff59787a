/*
 * Builds application contexts for tests, either around a temporary folder holding a scripted child
 * in ffmpeg's place or around the build folder. Both kinds come from context_for, whose callback
 * stores messages as JSON text in a ChannelLog under its mutex. What the child was given is read
 * back from args.txt in the temporary folder.
 */
#include "fake_ffmpeg.hpp"
#include "base/json.hpp"

#include <filesystem>
#include <sstream>

namespace snip::test {

namespace fs = std::filesystem;

std::shared_ptr<const AppContext> context_for(const std::string &exe,
                                              const std::string &data_home,
                                              ChannelLog *channel) {
  return make_context(exe, data_home,
                      [channel](std::uint64_t, const Json &message) {
                        // Without a log the message is refused with false. The callback holds a
                        // bare pointer, so a log must outlive its context.
                        if (channel == nullptr) {
                          return false;
                        }
                        const std::lock_guard lock(channel->mutex);
                        channel->messages.push_back(dump_json(message));
                        return true;
                      });
}

// ctx uses dir and channel, so both must stay declared before it.
FakeFfmpeg::FakeFfmpeg(const std::string &script)
    : ctx(context_for(dir / "snipwright", dir / "data", &channel)) {
  fs::copy_file(FAKE_CHILD, dir / "ffmpeg");
  write_file(dir / "script", script);
}

std::vector<std::string> FakeFfmpeg::args() const {
  std::vector<std::string> out;
  std::istringstream in(read_file(dir / "args.txt"));
  for (std::string line; std::getline(in, line);) {
    out.push_back(line);
  }
  return out;
}

bool FakeFfmpeg::ran() const { return fs::exists(dir / "args.txt"); }

std::shared_ptr<const AppContext> real_context(ChannelLog *channel) {
  return context_for(std::string(BUILD_DIR) + "/snipwright", "/nonexistent",
                     channel);
}

} // namespace snip::test
