#include "shell/heaps.hpp"
#include "shell/painting.hpp"
#include "shell/run_app.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

int main() {
  snip::shell::bound_heaps();
  const std::string painting = snip::shell::choose_painting();
  const int status = snip::run_app(painting);
  // The quit path has stopped any trim, and FFmpeg dies with the program in
  // any case (parent-death signal); a detached task thread must not meet
  // static destructors on the way out.
  std::fflush(nullptr);
  std::_Exit(status);
}
