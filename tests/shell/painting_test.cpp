/*
 * Runs choose_painting on a made-up device folder and checks the environment variable it leaves
 * behind and the note it returns. The variable belongs to the whole process, so each case sets or
 * clears it first and the test clears it at the end.
 */
#include "shell/painting.hpp"

#include <filesystem>
#include <fstream>
#include <glib.h>
#include <gtest/gtest.h>

using namespace snip::shell;
namespace fs = std::filesystem;

TEST(Painting, TheProcessorPaintsOnlyWhereNoGpuRenderNodeIsAndNoneWasChosen) {
  const fs::path dir = fs::temp_directory_path() / "snip-painting-test";
  fs::remove_all(dir);
  // A folder and a card are present in every case, and neither may pass for a render node.
  fs::create_directories(dir / "by-path");
  std::ofstream(dir / "card0") << "";
  constexpr const char *kVariable = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

  struct Case {
    const char *name;
    bool render_node;
    const char *chosen; // the variable as the user left it
    const char *after;
    bool noted;
  };
  const Case cases[] = {
      {"no folder", false, nullptr, "1", true},
      {"a card, no render node", false, nullptr, "1", true},
      {"a render node", true, nullptr, nullptr, true},
      {"the user's choice", false, "0", "0", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.render_node) {
      std::ofstream(dir / "renderD128") << "";
    }
    if (c.chosen != nullptr) {
      g_setenv(kVariable, c.chosen, TRUE);
    } else {
      g_unsetenv(kVariable);
    }
    // The row's name selects the missing folder, so renaming that row changes what it tests.
    const fs::path where =
        std::string(c.name) == "no folder" ? dir / "missing" : dir;
    const std::string note = choose_painting(where.string());
    EXPECT_EQ(!note.empty(), c.noted) << note;
    const char *now = g_getenv(kVariable);
    // A std::string must not be built from a null pointer, so an unset variable is compared as a
    // word.
    EXPECT_EQ(now == nullptr ? std::string("unset") : std::string(now),
              c.after == nullptr ? std::string("unset") : std::string(c.after));
    fs::remove(dir / "renderD128");
  }
  g_unsetenv(kVariable);
  fs::remove_all(dir);
}
