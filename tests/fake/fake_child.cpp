// A scripted stand-in child. Run as "fake_child SCRIPT", or under the name
// "ffmpeg", when it reads the file "script" beside itself and writes its
// arguments to "args.txt" there. One step per script line:
//   out TEXT | err TEXT    write TEXT (\n, \r, \\, \xHH escapes) in one write
//   flood_err BYTES LEN    write BYTES to stderr in lines of LEN bytes
//   sleep_ms N | hang      wait
//   write_out TEXT         write TEXT to the file the last argument names
//                          (after a "file:" prefix), as FFmpeg's output
//   wait_missing PATH      wait until PATH no longer exists
//   leave_behind PATH      start a process that keeps stdout and stderr
//                          open until PATH exists (not on Windows)
//   exit N                 end with status N
// As "ffmpeg" it also writes its process id to "pid.txt".

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

std::string unescape(const std::string &s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    const char c = s[++i];
    if (c == 'n') {
      out += '\n';
    } else if (c == 'r') {
      out += '\r';
    } else if (c == 'x' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

#ifdef _WIN32
// The arguments as the program was given them, in UTF-8 (main's are in the
// ANSI code page).
std::vector<std::string> arguments(int, char **) {
  int n = 0;
  wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &n);
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) {
    const int len = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0,
                                        nullptr, nullptr);
    std::string a(static_cast<std::size_t>(len > 0 ? len - 1 : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, a.data(), len, nullptr,
                        nullptr);
    out.push_back(a);
  }
  LocalFree(wide);
  return out;
}
int write_some(int fd, const char *p, std::size_t n) {
  return ::_write(fd, p, static_cast<unsigned>(n));
}
int process_id() { return ::_getpid(); }
[[noreturn]] void hang() {
  for (;;) {
    Sleep(INFINITE);
  }
}
#else
std::vector<std::string> arguments(int argc, char **argv) {
  return {argv, argv + argc};
}
long write_some(int fd, const char *p, std::size_t n) {
  return ::write(fd, p, n);
}
int process_id() { return ::getpid(); }
[[noreturn]] void hang() {
  for (;;) {
    ::pause();
  }
}
#endif

// A UTF-8 path, whatever the platform's narrow code page.
std::filesystem::path path_of(const std::string &utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

#ifndef _WIN32
// As a daemon a program starts would: it inherits our output pipes.
void leave_behind(const std::string &until) {
  if (::fork() == 0) {
    const auto folder = path_of(until).parent_path();
    for (int i = 0; i < 6000 && !std::filesystem::exists(path_of(until)) &&
                    std::filesystem::exists(folder);
         ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::_exit(0);
  }
}
#endif

void write_all(int fd, const std::string &s) {
  std::size_t done = 0;
  while (done < s.size()) {
    const auto n = write_some(fd, s.data() + done, s.size() - done);
    if (n <= 0) {
      std::exit(99);
    }
    done += static_cast<std::size_t>(n);
  }
}

} // namespace

int main(int argc, char **argv) {
#ifdef _WIN32
  // Bytes as they are: no line feed becomes CR LF.
  _setmode(1, _O_BINARY);
  _setmode(2, _O_BINARY);
#endif
  const std::vector<std::string> args = arguments(argc, argv);
  const std::string self = args[0];
  const std::size_t slash = self.find_last_of("/\\");
  const std::string dir =
      slash == std::string::npos ? "." : self.substr(0, slash);
  std::string name = self.substr(slash + 1);
  if (name.size() > 4 && name.substr(name.size() - 4) == ".exe") {
    name.resize(name.size() - 4);
  }
  std::string script_path;
  if (name == "ffmpeg") {
    script_path = dir + "/script";
    {
      std::ofstream out(path_of(dir + "/args.txt"), std::ios::binary);
      for (std::size_t i = 1; i < args.size(); ++i) {
        out << args[i] << '\n';
      }
    }
    std::ofstream(path_of(dir + "/pid.txt")) << process_id() << '\n';
  } else if (args.size() > 1) {
    script_path = args[1];
  } else {
    return 64;
  }
  std::ifstream script(path_of(script_path));
  std::string line;
  while (std::getline(script, line)) {
    std::istringstream words(line);
    std::string op;
    words >> op;
    std::string rest;
    if (line.size() > op.size() + 1) {
      rest = line.substr(op.size() + 1);
    }
    if (op == "out") {
      write_all(1, unescape(rest));
    } else if (op == "err") {
      write_all(2, unescape(rest));
    } else if (op == "flood_err") {
      long long bytes = 0;
      long long len = 0;
      words >> bytes >> len;
      std::string chunk(static_cast<std::size_t>(len - 1), 'e');
      chunk += '\n';
      for (long long sent = 0; sent < bytes; sent += len) {
        write_all(2, chunk);
      }
    } else if (op == "sleep_ms") {
      int ms = 0;
      words >> ms;
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    } else if (op == "hang") {
      hang();
    } else if (op == "write_out" && args.size() > 1) {
      std::string out = args.back();
      if (out.rfind("file:", 0) == 0) {
        out = out.substr(5);
      }
      std::ofstream(path_of(out), std::ios::binary) << unescape(rest);
#ifndef _WIN32
    } else if (op == "leave_behind") {
      leave_behind(rest);
#endif
    } else if (op == "wait_missing") {
      while (std::filesystem::exists(path_of(rest))) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    } else if (op == "exit") {
      int code = 0;
      words >> code;
      return code;
    }
  }
  return 0;
}
