#include "shell/run_app.hpp"

#include <cstdio>
#include <cstdlib>

int main() {
  const int status = snip::run_app();
  // A trim still running is not stopped (its FFmpeg runs on by itself), and
  // its detached task thread must not meet static destructors on the way.
  std::fflush(nullptr);
  std::_Exit(status);
}
