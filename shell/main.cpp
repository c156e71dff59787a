#include "shell/decoders.hpp"
#include "shell/heaps.hpp"
#include "shell/painting.hpp"
#include "shell/run_app.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

int main() {
  snip::shell::bound_heaps();
  const int status = snip::run_app(
      {snip::shell::choose_painting(), snip::shell::choose_decoders()});
  // The quit path has stopped any trim, and FFmpeg dies with the program in
  // any case (parent-death signal); a detached task thread must not meet
  // static destructors on the way out.
  std::fflush(nullptr);
  std::_Exit(status);
}
