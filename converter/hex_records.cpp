#include "hex_records.h"

#include <optional>

namespace firmtab {

namespace {

constexpr char kRecordMark = ':';

std::optional<unsigned> hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
  return std::nullopt;
}

// The value of the `digits` hex digits at `position`, or nothing when the field
// runs past the end of the text or holds a character that is not a hex digit.
std::optional<unsigned> readHexField(std::string_view text, std::size_t position,
                                     std::size_t digits) {
  if (position > text.size() || digits > text.size() - position) return std::nullopt;
  unsigned value = 0;
  for (char c : text.substr(position, digits)) {
    const auto digit = hexDigitValue(c);
    if (!digit) return std::nullopt;
    value = value * 16 + *digit;
  }
  return value;
}

}  // namespace

std::vector<std::string_view> splitRecordTexts(std::string_view text) {
  std::vector<std::string_view> records;
  std::size_t start = 0;
  while (start < text.size()) {
    start = text.find_first_not_of(kRecordMark, start);
    if (start == std::string_view::npos) break;
    std::size_t end = text.find(kRecordMark, start);
    if (end == std::string_view::npos) end = text.size();
    records.push_back(text.substr(start, end - start));
    start = end;
  }
  return records;
}

ParsedRecord parseRecordText(std::string_view text) {
  constexpr std::size_t kLengthAt = 0, kAddressAt = 2, kTypeAt = 6, kDataAt = 8;
  ParsedRecord parsed;
  const auto length = readHexField(text, kLengthAt, 2);
  const auto address = readHexField(text, kAddressAt, 4);
  const auto type = readHexField(text, kTypeAt, 2);
  if (!length || !address || !type) return parsed;

  HexRecord& record = parsed.record;
  record.length = static_cast<std::uint8_t>(*length);
  record.address = static_cast<std::uint16_t>(*address);
  record.type = static_cast<std::uint8_t>(*type);
  if (record.length > kMaxRecordLength) {
    parsed.status = RecordStatus::overLong;
    return parsed;
  }
  for (std::size_t i = 0; i < record.length; ++i) {
    const auto byte = readHexField(text, kDataAt + 2 * i, 2);
    if (!byte) {
      parsed.record = HexRecord{};
      return parsed;
    }
    record.data[i] = static_cast<std::uint8_t>(*byte);
  }
  parsed.status = RecordStatus::ok;
  return parsed;
}

}  // namespace firmtab
