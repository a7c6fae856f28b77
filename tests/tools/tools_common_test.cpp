// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
// What ormctl and ormsim share: lines as a number and as a line image, and
// the owned file descriptor.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>
#include <vector>

#include "tools/common/file_descriptor.h"
#include "tools/common/line_image.h"
#include "tools/common/numbers.h"

namespace {

// Checks the line-image conversions, the widest-value helper and the owning descriptor against
// worked values. The first two are pure functions, so tables of cases do. The descriptor test
// follows raw descriptor numbers through moves, closes and a release, and asks the kernel whether
// each number is still open. The tests share no state and can run in any order.
TEST(ToolsLineImage, ByteIHoldsLinesEightITo8IPlus7) {
  struct Case {
    std::uint64_t value;
    std::vector<std::uint8_t> image;
    std::uint64_t readBack;  // what the image gives back
  };
  const Case cases[] = {
      {0x0, {}, 0x0},
      {0xa5c3, {0xc3, 0xa5}, 0xa5c3},
      {0x8000a5c3, {0xc3, 0xa5, 0x00, 0x80}, 0x8000a5c3},
      // A narrower image keeps the low lines only.
      {0x123456, {0x56, 0x34}, 0x3456},
      // Lines past the 64th are written 0 and not read.
      {0xffffffffffffffff,
       {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00, 0x00},
       0xffffffffffffffff},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // The filler 0xee makes a byte that toLineImage leaves unwritten show up as a mismatch, also
    // where a zero is expected.
    std::vector<std::uint8_t> image(c.image.size(), 0xee);
    tools::toLineImage(c.value, image);
    EXPECT_EQ(image, c.image);
    EXPECT_EQ(tools::fromLineImage(image), c.readBack);
  }
  // Reading the ninth byte would need a shift by 64, which is undefined for a 64-bit value, so it
  // has to be skipped.
  const std::vector<std::uint8_t> wide{1, 0, 0, 0, 0, 0, 0, 0, 0xff};
  EXPECT_EQ(tools::fromLineImage(wide), 1u) << "a byte past the eighth was read";
}

// EBADF alone means that the number is not open; errno is looked at only once fcntl has failed.
bool isOpen(int fd) {
  return fcntl(fd, F_GETFD) != -1 || errno != EBADF;
}

TEST(ToolsNumbers, WidestIsTheLargestValueOfThatManyBits) {
  struct Case {
    unsigned bits;
    std::uint64_t widest;
  };
  static_assert(tools::widest(8) == 0xFF, "usable at compile time");
  for (const Case c : {Case{0, 0}, Case{1, 1}, Case{8, 0xFF}, Case{16, 0xFFFF},
                       Case{63, ~0ULL >> 1}, Case{64, ~0ULL}, Case{65, ~0ULL}}) {
    EXPECT_EQ(tools::widest(c.bits), c.widest) << c.bits << " bits";
  }
}

TEST(ToolsFileDescriptor, ClosesWhatItOwnsOnceAndOnlyThat) {
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  const int readEnd = ends[0];
  const int writeEnd = ends[1];
  {
    tools::FileDescriptor first(readEnd);
    tools::FileDescriptor second(std::move(first));
    EXPECT_FALSE(first.valid());
    EXPECT_EQ(second.get(), readEnd);
    tools::FileDescriptor third;
    third = std::move(second);
    EXPECT_TRUE(isOpen(readEnd)) << "a move closed the descriptor";
    EXPECT_EQ(third.get(), readEnd);
  }
  EXPECT_FALSE(isOpen(readEnd)) << "the last owner did not close it";

  tools::FileDescriptor writer(writeEnd);
  EXPECT_EQ(writer.close(), 0);
  EXPECT_FALSE(writer.valid());
  EXPECT_FALSE(isOpen(writeEnd));
  EXPECT_EQ(writer.close(), 0) << "closing none is not an error";

  // A duplicate is handed over, so that the test can close it at the end and leave standard error
  // itself open.
  const int kept = dup(STDERR_FILENO);
  ASSERT_GE(kept, 0);
  {
    tools::FileDescriptor given(kept);
    EXPECT_EQ(given.release(), kept);
  }
  EXPECT_TRUE(isOpen(kept)) << "a released descriptor was closed";
  close(kept);
}

}  // namespace
