// Reads a file through the media server in 1 MiB ranges over one keep-alive
// connection, as the player does, and prints the rate.
// Usage: media_server_read FILE [MIN_GB_PER_S]

#include "server/media_server.hpp"

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

using namespace snip::server;

namespace {

// Reads one response; returns its body length, or -1.
long long read_response(int fd, std::string &buf) {
  std::size_t end = std::string::npos;
  char chunk[1 << 16];
  // `buf` may already hold the start of this response from an earlier read, so it is searched
  // before the socket is read.
  while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) {
      return -1;
    }
    buf.append(chunk, static_cast<std::size_t>(n));
  }
  const std::size_t cl = buf.find("Content-Length: ");
  // A match beyond the blank line would be body data, not a header.
  if (cl == std::string::npos || cl > end) {
    return -1;
  }
  // 16 is the length of the searched text; stoll() stops at the carriage return after the digits.
  const long long length = std::stoll(buf.substr(cl + 16));
  const std::size_t total = end + 4 + static_cast<std::size_t>(length);
  while (buf.size() < total) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) {
      return -1;
    }
    buf.append(chunk, static_cast<std::size_t>(n));
  }
  // Only this response is removed. Bytes already read past it stay in `buf` for the next call.
  buf.erase(0, total);
  return length;
}

} // namespace

// Exits with 2 for a missing argument, and with 0 only when the whole file arrived at the wanted
// rate. Without a minimum, 0 lets any rate pass.
int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: media_server_read FILE [MIN_GB_PER_S]\n");
    return 2;
  }
  const std::string file = std::filesystem::absolute(argv[1]).string();
  const double min_rate = argc > 2 ? std::stod(argv[2]) : 0;
  auto registry = std::make_shared<MediaRegistry>();
  registry->allow(file);
  auto server = MediaServer::start(registry);
  if (!server) {
    std::fprintf(stderr, "%s\n", server.error().c_str());
    return 1;
  }
  const std::string origin = (*server)->origin();
  const std::string path = registry->url_path(file).value();
  const int port = std::stoi(origin.substr(origin.rfind(':') + 1));
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
    return 1;
  }
  const auto size = static_cast<long long>(std::filesystem::file_size(file));
  constexpr long long kRange = 1 << 20;
  std::string buf;
  long long got = 0;
  // The clock starts after the connection is made, so setup is not measured.
  const auto t0 = std::chrono::steady_clock::now();
  for (long long at = 0; at < size; at += kRange) {
    // Both ends of a range are inclusive: the first is 0-1048575, the next starts at 1048576. The
    // last may reach past the end of the file.
    const std::string req = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                            "Range: bytes=" + std::to_string(at) + "-" +
                            std::to_string(at + kRange - 1) + "\r\n\r\n";
    if (::write(fd, req.data(), req.size()) !=
        static_cast<ssize_t>(req.size())) {
      return 1;
    }
    const long long n = read_response(fd, buf);
    // Each range starts inside the file, so an empty body is as wrong as a failed read.
    if (n <= 0) {
      std::fprintf(stderr, "bad response at %lld\n", at);
      return 1;
    }
    got += n;
  }
  const double secs =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0)
          .count();
  ::close(fd);
  const double rate = static_cast<double>(got) / secs / 1e9;
  std::printf("media server: %.2f GB in 1 MiB ranges in %.3f s: %.2f GB/s "
              "(limit %.2f)\n",
              static_cast<double>(got) / 1e9, secs, rate, min_rate);
  return got == size && rate >= min_rate ? 0 : 1;
}
