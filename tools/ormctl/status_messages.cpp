#include "tools/ormctl/status_messages.h"

#include <array>
#include <cstdint>
#include <string_view>

#include "tools/common/numbers.h"

namespace ormctl {
namespace {

struct StatusText {
  SInt8 status;
  std::string_view text;
};

constexpr std::array kMessages{
    StatusText{ORM_SUCCESS, "Done."},
    StatusText{ORM_NO_MASTER_PORT, "The host's USB services could not be reached."},
    StatusText{ORM_NO_DICTIONARY, "The host could not set up the search for USB boards."},
    StatusText{ORM_BAD_DEVICE_INDEX,
               "No board has that index; 'ormctl list' shows the boards found."},
    StatusText{ORM_NOT_CONNECTED, "The board has left the bus."},
    StatusText{ORM_BAD_BYTE_INDEX, "The byte number is beyond the board's digital lines."},
    StatusText{ORM_BAD_BLOCK_INDEX, "The board has no counter block with that number."},
    StatusText{ORM_BAD_COUNTER_INDEX, "The counter number must be 0, 1 or 2."},
    StatusText{ORM_BAD_BIT_INDEX, "The line number is beyond the board's digital lines."},
    StatusText{ORM_BAD_BUFFER, "The space given for a text is missing or too small."},
    StatusText{ORM_REQUEST_FAILED, "The board did not carry out the request."},
};

}  // namespace

std::string statusMessage(SInt8 status, Subject subject) {
  if (status == ORM_NOT_SUPPORTED) {
    return subject == Subject::counters ? "The board has no counters."
                                        : "The board has no digital lines.";
  }
  for (const StatusText& entry : kMessages)
    if (entry.status == status) return std::string(entry.text);
  // The counter calls pass on the low byte of the host's status.
  return "The board's request failed with host status byte " +
         tools::hex(static_cast<std::uint8_t>(status), 2) + ".";
}

std::string statusMessage(SInt8 status, Subject subject, const std::string& range) {
  std::string text = statusMessage(status, subject);
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text + " (" + range + ").";
}

}  // namespace ormctl
