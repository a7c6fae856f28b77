// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
// The library's sentences for its statuses, for messages to people. The
// counter calls pass on the low byte of the host's status, so every other
// value of a signed byte gets a sentence naming that byte.
#include <array>
#include <cstddef>
#include <string_view>

#include "library/ormlink.h"
#include "library/ormlink_events.h"

namespace ormlink {
namespace {

struct StatusText {
  SInt32 status;
  const char* text;
};

constexpr std::array kTexts{
    StatusText{ORM_SUCCESS, "Done."},
    StatusText{ORM_NO_MASTER_PORT, "The host's USB services could not be reached."},
    StatusText{ORM_NO_DICTIONARY, "The host could not set up the search for USB boards."},
    StatusText{ORM_BAD_DEVICE_INDEX,
               "No board has that index; 'ormctl list' shows the boards found."},
    StatusText{ORM_NOT_CONNECTED, "The board has left the bus."},
    StatusText{ORM_NOT_SUPPORTED,
               "The board's model has no digital lines or no counters, whichever the call "
               "needs."},
    StatusText{ORM_BAD_BYTE_INDEX, "The byte number is beyond the board's digital lines."},
    StatusText{ORM_BAD_BLOCK_INDEX, "The board has no counter block with that number."},
    StatusText{ORM_BAD_COUNTER_INDEX, "The counter number must be 0, 1 or 2."},
    StatusText{ORM_BAD_BIT_INDEX, "The line number is beyond the board's digital lines."},
    StatusText{ORM_HOST_FAILED,
               "The host could not be asked for boards (its notification port or a search "
               "for boards failed)."},
    StatusText{ORM_NULL_POINTER, "A data or output pointer that the call needs is null."},
    StatusText{ORM_BAD_BUFFER, "The space given for a text is too small."},
    StatusText{ORM_REQUEST_FAILED, "The board did not carry out the request."},
    StatusText{ORM_BAD_ARGUMENT,
               "The watch's settings are not usable (board named twice or not at all, nothing to "
               "watch, repeated counters, a wrong record size)."},
    StatusText{ORM_BAD_INTERVAL, "The poll interval must be above 0 and at most an hour."},
    StatusText{ORM_BAD_QUEUE_SIZE, "The event queue must hold 1 to 65536 events."},
    StatusText{ORM_BAD_COUNTER_MODE,
               "The counter's mode cannot be counted by polling (modes 1 and 5, or a load too "
               "small or odd for its mode)."},
    StatusText{ORM_TIMED_OUT, "The measurement did not get what it needs in time."},
    StatusText{ORM_NO_RESOURCES, "The watch's thread, queue or file descriptor could not be made."},
};

// "The board's request failed with host status byte 0x4f." for every byte,
// made at compile time: the texts live as long as the library.
constexpr std::string_view kHostBytePrefix = "The board's request failed with host status byte 0x";
constexpr std::size_t kHostByteTextSize = kHostBytePrefix.size() + 4;  // "4f." and the zero
using HostByteText = std::array<char, kHostByteTextSize>;

constexpr auto kHostByteTexts = [] {
  constexpr std::string_view digits = "0123456789abcdef";
  std::array<HostByteText, 256> texts{};
  for (std::size_t byte = 0; byte < texts.size(); ++byte) {
    HostByteText& text = texts[byte];
    std::size_t at = 0;
    for (const char c : kHostBytePrefix) text[at++] = c;
    text[at++] = digits[byte >> 4];
    text[at++] = digits[byte & 0xF];
    text[at++] = '.';
    text[at] = '\0';
  }
  return texts;
}();

constexpr const char* kNotAStatus = "Not a status of the ormlink library.";

}  // namespace
}  // namespace ormlink

using namespace ormlink;

extern "C" const char* ormStatusText(SInt32 status) {
  for (const StatusText& entry : kTexts)
    if (entry.status == status) return entry.text;
  if (status < -128 || status > 127) return kNotAStatus;
  return kHostByteTexts[static_cast<std::size_t>(status & 0xFF)].data();
}
