/*
 * Checks that a memory file gives back exactly the bytes put in, and that dropped request ids are
 * remembered once each and in limited number.
 */
#include "shell/preview_bytes.hpp"

#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>

using namespace snip;
using namespace snip::shell;

// Parts are tens of megabytes: more than one write takes.
TEST(PreviewBytes, AMemoryFileHoldsTheWholePart) {
  for (const std::size_t size : {std::size_t{0}, std::size_t{24} << 20}) {
    std::string part(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
      // The pattern repeats every 251 bytes, out of step with power-of-two blocks, so a misplaced
      // block would show.
      part[i] = static_cast<char>(i * 13 % 251);
    }
    auto fd = memory_file(part);
    ASSERT_TRUE(fd.ok()) << fd.error();
    struct stat st {};
    ASSERT_EQ(::fstat(fd->get(), &st), 0);
    EXPECT_EQ(static_cast<std::size_t>(st.st_size), size);
    std::string back(size, '\1');
    EXPECT_EQ(::pread(fd->get(), back.data(), size, 0),
              static_cast<ssize_t>(size));
    // Comparing to a bool keeps a failure from printing 24 MiB.
    EXPECT_TRUE(back == part) << size;
  }
}

TEST(PreviewBytes, ADropIsTakenOnceAndOnlyTheNewestAreKept) {
  DroppedRequests dropped;
  EXPECT_FALSE(dropped.take(1));
  dropped.drop(1);
  EXPECT_TRUE(dropped.take(1));
  EXPECT_FALSE(dropped.take(1));
  // Drops of requests already made are never taken: they must not pile up.
  for (std::uint64_t id = 100; id < 200; ++id) {
    dropped.drop(id);
  }
  EXPECT_FALSE(dropped.take(100));
  EXPECT_TRUE(dropped.take(199));
  // 136 is the 64th newest of 100 to 199, so at least that many must be kept.
  EXPECT_TRUE(dropped.take(136));
}
