/*
 * Starts a real MediaServer on the loopback address and talks to it over plain sockets, so that
 * status, headers and body are checked as they cross the wire. A file is first allowed in the
 * MediaRegistry, then url_for() gives its URL, whose path goes into a request built by get() and
 * sent by http(). The fixture tests cover ranges, refusals, origins, a shrinking file, big files
 * and reordered MP4s. The preview tests start their own server with a callback that makes the
 * answers.
 */
#include "media/generate.hpp"
#include "server/media_server.hpp"
#include "support.hpp"

#include <arpa/inet.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using namespace snip;
using namespace snip::server;

namespace {

// status stays 0 when the answer is too short to hold a status line, so a dropped connection fails
// any check for a real status.
struct HttpAnswer {
  int status = 0;
  std::string head; // status line and headers
  std::string body;
};

// Sends one request on a connection of its own and reads until the server closes it. The request
// therefore has to ask for that, as get() does with Connection: close; on a connection kept alive
// the read would go on waiting.
HttpAnswer http(const std::string &origin, const std::string &request) {
  const int port = std::stoi(origin.substr(origin.rfind(':') + 1));
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
  EXPECT_EQ(::write(fd, request.data(), request.size()),
            static_cast<ssize_t>(request.size()));
  std::string all;
  char buf[65536];
  // Ends on a close (0) and on an error (-1) alike, so a body cut short shows up as a wrong size
  // in the caller's check.
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) {
    all.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  HttpAnswer a;
  // Without a blank line, end is npos: everything received becomes the head and the body stays
  // empty.
  const std::size_t end = all.find("\r\n\r\n");
  a.head = all.substr(0, end);
  a.body = end == std::string::npos ? "" : all.substr(end + 4);
  // In "HTTP/1.1 206 ..." the version and the space take nine characters, so the three digits
  // start at index 9.
  if (a.head.size() > 12) {
    a.status = std::stoi(a.head.substr(9, 3));
  }
  return a;
}

// extra is pasted between the headers, so each header in it needs its own \r\n at the end.
std::string get(const std::string &path, const std::string &extra = "",
                const std::string &method = "GET") {
  return method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra +
         "Connection: close\r\n\r\n";
}

// Serves one allowed file, with a second one beside it that is never allowed. The content repeats
// a to z, so the bytes at an offset are known: offset 10 is k, and 26 is a again.
class MediaServerTest : public ::testing::Test {
protected:
  void SetUp() override {
    registry = std::make_shared<MediaRegistry>();
    auto started = MediaServer::start(registry, "app://localhost");
    ASSERT_TRUE(started.ok()) << started.error();
    server = std::move(*started);
    // Three chunks and a bit: the body is streamed chunk by chunk.
    for (std::size_t i = 0; i < (3U << 20) + 123; ++i) {
      content += static_cast<char>('a' + i % 26);
    }
    test::write_file(dir / "clip one.mkv", content);
    registry->allow(dir / "clip one.mkv");
    test::write_file(dir / "secret.mkv", "not picked");
  }
  // Cuts the origin off the URL and keeps the path exactly as url_for() wrote it, which matters
  // for the space in "clip one.mkv": a raw space would end the path in the request line.
  std::string path_of(const std::string &name) {
    auto url = server->url_for(dir / name);
    EXPECT_TRUE(url.ok());
    return url->substr(server->origin().size());
  }

  // Members are destroyed from the last to the first, so the server goes before the registry and
  // the directory it serves from.
  test::TempDir dir;
  std::shared_ptr<MediaRegistry> registry;
  std::unique_ptr<MediaServer> server;
  std::string content;
};

} // namespace

TEST_F(MediaServerTest, ServesRangesWholeFilesAndHead) {
  EXPECT_EQ(server->origin().rfind("http://127.0.0.1:", 0), 0U);
  const std::string p = path_of("clip one.mkv");
  // Both ends of a range are included: 10-19 is ten bytes, "klmnopqrst".
  auto part = http(server->origin(), get(p, "Range: bytes=10-19\r\n"));
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, content.substr(10, 10)) << part.head;
  EXPECT_NE(part.head.find("Content-Range: bytes 10-19/" +
                           std::to_string(content.size())),
            std::string::npos);
  EXPECT_NE(part.head.find("Accept-Ranges: bytes"), std::string::npos);

  auto whole = http(server->origin(), get(p));
  EXPECT_EQ(whole.status, 200);
  // Compared inside EXPECT_TRUE so that a failure prints the size and not megabytes of letters.
  EXPECT_TRUE(whole.body == content) << whole.body.size() << " bytes";

  // With no first number, the range counts from the end: the last five bytes.
  auto tail = http(server->origin(), get(p, "Range: bytes=-5\r\n"));
  EXPECT_EQ(tail.status, 206);
  EXPECT_EQ(tail.body, content.substr(content.size() - 5));

  // HEAD has to announce the length of the whole file and yet send no body.
  auto head = http(server->origin(), get(p, "", "HEAD"));
  EXPECT_EQ(head.status, 200);
  EXPECT_NE(head.head.find("Content-Length: " + std::to_string(content.size())),
            std::string::npos);
  EXPECT_EQ(head.body, "");
}

TEST_F(MediaServerTest, EverythingElseGetsA4xxAndNoFileData) {
  // p starts with the token as its first segment. Searching from index 1 finds the slash after it,
  // so other_token differs from a working path in the token alone.
  const std::string p = path_of("clip one.mkv");
  const std::string other_token =
      "/" + std::string(32, '0') + p.substr(p.find('/', 1));
  // The paths try a wrong token, an entry that was not allowed, and a climb out of the entry with
  // both an escaped and a plain slash. The last range starts at the file's size, one past the last
  // byte, so there is nothing to send and 416 is due.
  const struct {
    std::string request;
    int status; // 0: any 4xx
  } cases[] = {
      {get(other_token), 404},
      {get("/" + registry->token() + "/2/secret.mkv"), 404},
      {get("/" + registry->token() + "/1/..%2Fsecret.mkv"), 0},
      {get("/" + registry->token() + "/1/../../secret.mkv"), 0},
      {get(p, "", "POST"), 405},
      {get(p, "", "PUT"), 405},
      {get(p, "Range: bytes=" + std::to_string(content.size()) + "-\r\n"), 416},
  };
  for (const auto &c : cases) {
    const auto a = http(server->origin(), c.request);
    if (c.status == 0) {
      EXPECT_TRUE(a.status >= 400 && a.status < 500) << a.status;
    } else {
      EXPECT_EQ(a.status, c.status) << c.request;
    }
    // Any 35 letters in a row from the content hold this text, as its next start is at most 25
    // letters away and it is ten long.
    EXPECT_EQ(a.body.find("abcdefghij"), std::string::npos) << c.request;
  }
  const auto unsat =
      http(server->origin(),
           get(p, "Range: bytes=" + std::to_string(content.size()) + "-\r\n"));
  EXPECT_NE(unsat.head.find("Content-Range: bytes */" +
                            std::to_string(content.size())),
            std::string::npos);
}

TEST_F(MediaServerTest, OnlyThePageMayReadAnAnswer) {
  const std::string p = path_of("clip one.mkv");
  const auto page =
      http(server->origin(), get(p, "Origin: app://localhost\r\n", "HEAD"));
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.head.find("Access-Control-Allow-Origin: app://localhost"),
            std::string::npos)
      << page.head;
  // The origin has to match as a whole: the last of these begins with the allowed one, so a
  // comparison by prefix would let it through.
  for (const char *other :
       {"http://evil.example", "null", "app://localhost.x"}) {
    const auto a =
        http(server->origin(),
             get(p, "Origin: " + std::string(other) + "\r\n", "HEAD"));
    EXPECT_EQ(a.head.find("Access-Control-Allow-Origin"), std::string::npos)
        << other;
  }
}

// Reversed ends, another unit, two ranges at once, no number, and neither end given. Such a header
// is ignored and the answer is a 200 with everything, unlike a well-formed range past the end,
// which gets a 416.
TEST_F(MediaServerTest, RangesThatCannotBeServedGetTheWholeFile) {
  const std::string p = path_of("clip one.mkv");
  for (const char *range :
       {"bytes=5-1", "lines=1-2", "bytes=0-1,5-6", "bytes=x", "bytes=-"}) {
    const auto a =
        http(server->origin(), get(p, "Range: " + std::string(range) + "\r\n"));
    EXPECT_EQ(a.status, 200) << range;
    EXPECT_TRUE(a.body == content) << range << ": " << a.body.size();
  }
}

TEST_F(MediaServerTest, AFileThatShrinksCutsTheConnection) {
  // Far larger than what the loopback socket's buffers take in, so the
  // transfer is still under way when the file shrinks.
  const std::uint64_t size = 256ULL << 20;
  // Growing an empty file by resizing fills it with zeros without writing 256 MiB.
  test::write_file(dir / "growing.mkv", "");
  std::filesystem::resize_file(dir / "growing.mkv", size);
  registry->allow(dir / "growing.mkv");
  const std::string p = path_of("growing.mkv");
  const int port =
      std::stoi(server->origin().substr(server->origin().rfind(':') + 1));
  // http() would read to the end in one go. This test has to stop after the first read to shrink
  // the file, and needs a read timeout and a connection that is kept alive.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
  // A read that waits longer than this means the server left us hanging.
  timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  // Kept alive, as the player's connections are.
  const std::string request =
      "GET " + p + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ASSERT_EQ(::write(fd, request.data(), request.size()),
            static_cast<ssize_t>(request.size()));
  char buf[65536];
  // Some of the answer has arrived, so the server has already begun with the full size when the
  // file is cut to 1000 bytes.
  ssize_t n = ::read(fd, buf, sizeof buf);
  ASSERT_GT(n, 0);
  std::size_t got = static_cast<std::size_t>(n);
  // Another program truncates the file while it is being sent.
  std::filesystem::resize_file(dir / "growing.mkv", 1000);
  bool hung = false;
  // A read of 0 means the server closed the connection. EAGAIN or EWOULDBLOCK means the five
  // seconds ran out with it still open; any other error, such as a reset, counts as cut.
  while ((n = ::read(fd, buf, sizeof buf)) != 0) {
    if (n < 0) {
      hung = errno == EAGAIN || errno == EWOULDBLOCK;
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  EXPECT_FALSE(hung) << "the connection stayed open";
  // got includes the headers, and still has to stay below the size of the file alone.
  EXPECT_LT(got, size);
}

TEST_F(MediaServerTest, FilesLargerThan4GiB) {
  const std::string big = dir / "big.mkv";
  // 5 GiB does not fit in 32 bits: cut down to them it would be 1 GiB, where the file holds zeros
  // and not "END".
  const std::uint64_t offset = 5ULL << 30;
  test::write_file(big, "");
  std::filesystem::resize_file(big, offset);
  {
    // Append mode puts the three bytes right at offset, behind the zeros made by the resize.
    std::ofstream out(big, std::ios::binary | std::ios::app);
    out << "END";
  }
  registry->allow(big);
  const auto a = http(server->origin(),
                      get(path_of("big.mkv"),
                          "Range: bytes=" + std::to_string(offset) + "-\r\n"));
  EXPECT_EQ(a.status, 206);
  EXPECT_EQ(a.body, "END");
}

TEST_F(MediaServerTest, AnMp4WithItsIndexLastIsServedIndexFirst) {
  const std::string file = dir / "last.mp4";
  test::make_video(file, "-c:v libx264 -c:a aac", 2);
  const std::string bytes = test::read_file(file);
  registry->allow(file);
  const std::string p = path_of("last.mp4");
  const auto whole = http(server->origin(), get(p));
  // Moving the index must not change the length. Fatal, since the offsets below are used on both
  // strings.
  ASSERT_EQ(whole.body.size(), bytes.size());
  // An MP4 box starts with a four-byte size followed by its four-letter type, so the box begins
  // four bytes before the name.
  const std::size_t index = whole.body.find("moov") - 4;
  const std::size_t media = whole.body.find("mdat") - 4;
  EXPECT_LT(index, media);
  EXPECT_EQ(whole.body.substr(0, index), bytes.substr(0, index));
  // Ranges across each seam between the file's bytes and the moved index.
  for (const std::size_t at : {index, media, bytes.size() - 1}) {
    // From three bytes before the seam to five after it, nine bytes in all. At the last byte of
    // the file, min() stops the range there, which leaves four.
    const std::size_t first = at - 3;
    const std::size_t last = std::min(at + 5, bytes.size() - 1);
    const auto part =
        http(server->origin(), get(p, "Range: bytes=" + std::to_string(first) +
                                          "-" + std::to_string(last) + "\r\n"));
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.body, whole.body.substr(first, last - first + 1)) << at;
  }
}

TEST(MediaServerPreview, AnswersAreHandedOverWholeWithTheCoresTime) {
  auto registry = std::make_shared<MediaRegistry>();
  const test::TempDir dir;
  test::write_file(dir / "a.ts", "source");
  registry->allow(dir / "a.ts");
  // Bigger than a socket's buffer, so the body outlives the handler.
  std::string segment(5U << 20, '\0');
  // The pattern repeats every 251 bytes, which does not divide a power of two, so a block of such
  // a size that is lost or sent twice shifts the bytes and shows.
  for (std::size_t i = 0; i < segment.size(); ++i) {
    segment[i] = static_cast<char>(i * 7 % 251);
  }
  auto started = MediaServer::start(
      registry, "app://localhost",
      [&](const std::string & /*file*/,
          std::string_view what) -> Result<MediaServer::Answer> {
        // An Error from the callback turns into a 500 with its text as the body.
        if (what == "bad") {
          return Error{"No such preview part: bad"};
        }
        return MediaServer::Answer{segment, "video/mp4"};
      });
  ASSERT_TRUE(started.ok()) << started.error();
  const auto &server = *started;
  auto url = server->url_for(dir / "a.ts");
  ASSERT_TRUE(url.ok());
  const std::string p = url->substr(server->origin().size());

  const auto made = http(server->origin(),
                         get(p + "?preview=3", "Origin: app://localhost\r\n"));
  EXPECT_EQ(made.status, 200);
  EXPECT_TRUE(made.body == segment) << made.body.size() << " bytes";
  // The time taken differs from run to run, so only the start of the Server-Timing header is
  // compared.
  for (const std::string &header : std::vector<std::string>{
           "Content-Type: video/mp4",
           "Content-Length: " + std::to_string(segment.size()),
           "Server-Timing: make;dur=",
           "Access-Control-Expose-Headers: Content-Length, Content-Range, "
           "Server-Timing"}) {
    EXPECT_NE(made.head.find(header), std::string::npos) << header << "\n"
                                                         << made.head;
  }
  const auto refused = http(server->origin(), get(p + "?preview=bad"));
  EXPECT_EQ(refused.status, 500);
  EXPECT_EQ(refused.body, "No such preview part: bad");
}

// The same answers, made on the server's thread for a page that takes the
// bytes another way: only for an allowed file's URL, and not at all for a
// request given up before its turn.
TEST(MediaServerPreview, MadeForTheShellOnlyForAllowedFilesAndWhileWanted) {
  auto registry = std::make_shared<MediaRegistry>();
  const test::TempDir dir;
  test::write_file(dir / "a b.ts", "source");
  registry->allow(dir / "a b.ts");
  // Filled by the callback and read here only after every case has been answered, so no lock is
  // needed.
  std::vector<std::string> asked; // on the server's thread only
  auto started = MediaServer::start(
      registry, "app://localhost",
      [&](const std::string &file,
          std::string_view what) -> Result<MediaServer::Answer> {
        asked.push_back(file + " " + std::string(what));
        if (what == "bad") {
          return Error{"No such preview part: bad"};
        }
        return MediaServer::Answer{"part " + std::string(what), "video/mp4"};
      });
  ASSERT_TRUE(started.ok()) << started.error();
  const auto &server = *started;
  auto url = server->url_for(dir / "a b.ts");
  ASSERT_TRUE(url.ok());

  struct Case {
    std::string url, what;
    bool wanted;
    std::string answer; // "!" before an error's text
  };
  // The refused URLs are the good one with a letter added, the same path under another origin, and
  // a name that was not allowed under the right token.
  const std::vector<Case> cases = {
      {*url, "3", true, "part 3"},
      {*url, "bad", true, "!No such preview part: bad"},
      {*url, "4", false, "!no longer wanted"},
      {*url + "x", "3", true, "!not found"},
      {"http://elsewhere" + url->substr(server->origin().size()), "3", true,
       "!not found"},
      {server->origin() + "/" + registry->token() + "/1/other.ts", "3", true,
       "!not found"},
  };
  for (const auto &c : cases) {
    // Waiting on the future in each round runs the cases one at a time, and keeps answered and c
    // alive until the server's thread has used them.
    std::promise<std::string> answered;
    server->make_preview(
        c.url, c.what, [&c] { return c.wanted; },
        [&answered](Result<MediaServer::Answer> a, std::chrono::milliseconds) {
          answered.set_value(a ? a->body : "!" + a.error());
        });
    EXPECT_EQ(answered.get_future().get(), c.answer) << c.url << " " << c.what;
  }
  // Made only for the allowed file, and not once given up.
  EXPECT_EQ(asked, (std::vector<std::string>{(dir / "a b.ts") + " 3",
                                             (dir / "a b.ts") + " bad"}));
}
