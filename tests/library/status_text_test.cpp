// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
// ormStatusText: a sentence for every status a call can give.
#include <cctype>
#include <set>
#include <string>

#include "board_fixture.h"

namespace ormlink_test {
namespace {

// No board is plugged in: the text comes from the number alone. The wording is pinned in full, so
// rewording a sentence in the library means changing its row here too.
TEST(StatusTextTest, NamesEachStatusOfTheLibrary) {
  struct Case {
    // Wider than the SInt8 the calls return, so that a case can also hold a number outside the
    // signed byte.
    SInt32 status;
    const char* text;
  };
  const Case cases[] = {
      {ORM_SUCCESS, "Done."},
      {ORM_NO_MASTER_PORT, "The host's USB services could not be reached."},
      {ORM_NO_DICTIONARY, "The host could not set up the search for USB boards."},
      {ORM_BAD_DEVICE_INDEX, "No board has that index; 'ormctl list' shows the boards found."},
      {ORM_NOT_CONNECTED, "The board has left the bus."},
      {ORM_NOT_SUPPORTED,
       "The board's model has no digital lines or no counters, whichever the call needs."},
      {ORM_BAD_BYTE_INDEX, "The byte number is beyond the board's digital lines."},
      {ORM_BAD_BLOCK_INDEX, "The board has no counter block with that number."},
      {ORM_BAD_COUNTER_INDEX, "The counter number must be 0, 1 or 2."},
      {ORM_BAD_BIT_INDEX, "The line number is beyond the board's digital lines."},
      {ORM_HOST_FAILED,
       "The host could not be asked for boards (its notification port or a search for boards "
       "failed)."},
      {ORM_NULL_POINTER, "A data or output pointer that the call needs is null."},
      {ORM_REQUEST_FAILED, "The board did not carry out the request."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    // The std::string makes this compare characters; two const char pointers would be compared by
    // address.
    EXPECT_EQ(std::string(ormStatusText(c.status)), c.text);
  }
}

// Each status has a sentence of its own: one sentence, capitalised, ending
// in a full stop.
TEST(StatusTextTest, EveryStatusHasItsOwnSentence) {
  // The thirteen statuses of the table above, then two host status bytes, one negative and one
  // positive, whose sentences are built around a number and must keep the same form.
  const SInt32 codes[] = {ORM_SUCCESS,
                          ORM_NO_MASTER_PORT,
                          ORM_NO_DICTIONARY,
                          ORM_BAD_DEVICE_INDEX,
                          ORM_NOT_CONNECTED,
                          ORM_NOT_SUPPORTED,
                          ORM_BAD_BYTE_INDEX,
                          ORM_BAD_BLOCK_INDEX,
                          ORM_BAD_COUNTER_INDEX,
                          ORM_BAD_BIT_INDEX,
                          ORM_HOST_FAILED,
                          ORM_NULL_POINTER,
                          ORM_REQUEST_FAILED,
                          -19,
                          79};
  // Holds copies, so two statuses clash when their words are equal, wherever the library keeps
  // them.
  std::set<std::string> seen;
  for (const SInt32 code : codes) {
    SCOPED_TRACE(code);
    const std::string text = ormStatusText(code);
    // Fatal, since front() and back() below are undefined on an empty string.
    ASSERT_FALSE(text.empty());
    // isupper takes an unsigned char value or EOF; a plain char may be negative.
    EXPECT_TRUE(std::isupper(static_cast<unsigned char>(text.front())));
    EXPECT_EQ(text.back(), '.');
    // The first full stop must be the last character, so an abbreviation or a decimal point inside
    // a sentence fails too.
    EXPECT_EQ(text.find('.'), text.size() - 1) << "one sentence";
    // insert gives false in second when the text is already in the set.
    EXPECT_TRUE(seen.insert(text).second) << "shared with another status: " << text;
  }
}

// The counter calls pass on the low byte of the host's status, positive or
// negative; any other number is named as no status of the library.
TEST(StatusTextTest, NamesTheHostStatusByteOfAFailedCounterRequest) {
  struct Case {
    SInt32 status;
    const char* text;
  };
  // A negative status is shown as its two's complement byte: -19 is 256 - 19 = 237, 0xed, and -127
  // is 129, 0x81. The byte has two digits even for 1. 128 and -129 lie just outside the signed
  // byte's range of -128 to 127.
  const Case cases[] = {
      {79, "The board's request failed with host status byte 0x4f."},
      {1, "The board's request failed with host status byte 0x01."},
      {127, "The board's request failed with host status byte 0x7f."},
      {-19, "The board's request failed with host status byte 0xed."},
      {-127, "The board's request failed with host status byte 0x81."},
      {128, "Not a status of the ormlink library."},
      {-129, "Not a status of the ormlink library."},
      {0x7FFFFFFF, "Not a status of the ormlink library."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(std::string(ormStatusText(c.status)), c.text);
  }
}

}  // namespace
}  // namespace ormlink_test
