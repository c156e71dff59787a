#include "shell/painting.hpp"

#include <glib.h>

namespace snip::shell {

namespace {

constexpr const char *kCpuPainting = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

bool has_render_node(const std::string &dir) {
  GDir *d = g_dir_open(dir.c_str(), 0, nullptr);
  if (d == nullptr) {
    return false;
  }
  bool found = false;
  while (const char *name = g_dir_read_name(d)) {
    if (g_str_has_prefix(name, "renderD")) {
      found = true;
      break;
    }
  }
  g_dir_close(d);
  return found;
}

} // namespace

std::string choose_painting(const std::string &dri) {
  if (g_getenv(kCpuPainting) != nullptr) {
    return {};
  }
  if (has_render_node(dri)) {
    return "[shell] the page is painted by the GPU";
  }
  // Without a GPU, OpenGL is emulated on the processor (llvmpipe), and
  // WebKit's painting through it took as much processor time as the
  // player's decoding during a seek; its own processor painting costs a
  // fraction of that. The web processes inherit the setting.
  g_setenv(kCpuPainting, "1", FALSE);
  return "[shell] no GPU render node: the page is painted by the processor";
}

} // namespace snip::shell
