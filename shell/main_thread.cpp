/*
 * Moves a function to the heap and queues it as an idle source that runs once; the source's
 * destroy function then frees it.
 */
#include "shell/main_thread.hpp"

#include <glib.h>

namespace snip::shell {

void post_to_main(std::function<void()> fn) {
  auto *boxed = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()> *>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed,
      [](gpointer data) { delete static_cast<std::function<void()> *>(data); });
}

} // namespace snip::shell
