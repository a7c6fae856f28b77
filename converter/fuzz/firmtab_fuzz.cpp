// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
// libFuzzer target: arbitrary bytes as Intel HEX text. Besides the sanitizers'
// checks (built so that any finding stops the run) it traps when the table is
// not the input's:
// - the table is read back element by element, and each element must hold the
//   fields of the record text it came from, as a reading of its own (below,
//   independent of the converter's) finds them;
// - the table ends at an over-long record's opening brace exactly when the
//   first record that is not convertible is over-long, and the conversion
//   stops at the first record text that is not convertible, or runs through;
// - the same input in upper case, or with CR LF line ends, gives the same table.
#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hex_records.h"
#include "record_table.h"

namespace {

constexpr std::string_view kVariable = "fuzzHex";
constexpr std::string_view kHeader = "INTEL_HEX_RECORD fuzzHex[] = {\n";
constexpr std::size_t kMaxData = 16;

void require(bool condition) {
  if (!condition) __builtin_trap();
}

// ---- The record text as a reader of its own finds it ----

bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::optional<unsigned> fieldAt(std::string_view text, std::size_t at, std::size_t digits) {
  if (at + digits > text.size()) return std::nullopt;
  const std::string_view field = text.substr(at, digits);
  if (!std::all_of(field.begin(), field.end(), isHexDigit)) return std::nullopt;
  unsigned value = 0;
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value, 16);
  if (error != std::errc{} || end != field.data() + field.size()) return std::nullopt;
  return value;
}

enum class Kind { ok, overLong, malformed };

struct Element {
  unsigned length = 0;
  unsigned address = 0;
  unsigned type = 0;
  std::vector<unsigned> data;  // empty for a record of length 0 and for an over-long one
};

struct Expected {
  Kind kind = Kind::malformed;
  Element element;
};

Expected expectedOf(std::string_view text) {
  Expected expected;
  const auto length = fieldAt(text, 0, 2);
  const auto address = fieldAt(text, 2, 4);
  const auto type = fieldAt(text, 6, 2);
  if (!length || !address || !type) return expected;
  expected.element = {*length, *address, *type, {}};
  if (*length > kMaxData) {
    expected.kind = Kind::overLong;
    return expected;
  }
  for (unsigned i = 0; i < *length; ++i) {
    const auto byte = fieldAt(text, 8 + 2 * i, 2);
    if (!byte) return Expected{};
    expected.element.data.push_back(*byte);
  }
  expected.kind = Kind::ok;
  return expected;
}

// ---- The table read back ----

class TableReader {
 public:
  explicit TableReader(std::string_view table) : rest_(table) {}

  bool take(std::string_view literal) {
    if (!rest_.starts_with(literal)) return false;
    rest_.remove_prefix(literal.size());
    return true;
  }
  bool atEnd() const { return rest_.empty(); }

  // Digits in `base` up to the first other character.
  unsigned number(int base) {
    unsigned value = 0;
    const auto [end, error] =
        std::from_chars(rest_.data(), rest_.data() + rest_.size(), value, base);
    require(error == std::errc{});
    rest_.remove_prefix(static_cast<std::size_t>(end - rest_.data()));
    return value;
  }

  // "   L,\n   0xA,\n   T,\n   {"
  Element head() {
    Element element;
    require(take("   "));
    element.length = number(10);
    require(take(",\n   0x"));
    element.address = number(16);
    require(take(",\n   "));
    element.type = number(10);
    require(take(",\n   {"));
    return element;
  }

  // The data list behind "{": "0}" for no data, else "0xhh" items; up to "}".
  void data(Element& element) {
    if (element.length == 0) {
      require(take("0}"));
      return;
    }
    for (unsigned i = 0; i < element.length; ++i) {
      if (i != 0) require(take(","));
      require(take("0x"));
      const std::string_view digits = rest_.substr(0, 2);
      require(digits.size() == 2 && std::all_of(digits.begin(), digits.end(), [](char c) {
                return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
              }));
      element.data.push_back(number(16));
    }
    require(take("}"));
  }

 private:
  std::string_view rest_;
};

bool sameElement(const Element& a, const Element& b) {
  return a.length == b.length && a.address == b.address && a.type == b.type && a.data == b.data;
}

std::string upperCase(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

std::string crLfLineEnds(std::string_view text) {
  std::string crlf;
  for (char c : text) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  return crlf;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const firmtab::Conversion conversion = firmtab::convertHexText(text, kVariable);
  const std::vector<std::string_view> recordTexts = firmtab::splitRecordTexts(text);
  require(conversion.recordCount >= 0 &&
          static_cast<std::size_t>(conversion.recordCount) <= recordTexts.size());
  const auto count = static_cast<std::size_t>(conversion.recordCount);

  // Every record before the stop converts; the stop is at the first one that does not.
  std::size_t firstStop = recordTexts.size();
  for (std::size_t i = 0; i < recordTexts.size(); ++i) {
    if (expectedOf(recordTexts[i]).kind != Kind::ok) {
      firstStop = i;
      break;
    }
  }
  const std::size_t converted =
      conversion.outcome == firmtab::Outcome::converted ? count : count - 1;
  if (conversion.outcome == firmtab::Outcome::converted) {
    require(firstStop == recordTexts.size() && count == recordTexts.size());
  } else {
    require(count >= 1 && firstStop == count - 1);
    const Kind stopKind = expectedOf(recordTexts[firstStop]).kind;
    require((conversion.outcome == firmtab::Outcome::overLongRecord) ==
            (stopKind == Kind::overLong));
  }

  // Read the table back and compare element by element with the record texts.
  TableReader reader(conversion.table);
  require(reader.take(kHeader));
  for (std::size_t i = 0; i < converted; ++i) {
    Element element = reader.head();
    reader.data(element);
    require(sameElement(element, expectedOf(recordTexts[i]).element));
    const bool last = i + 1 == recordTexts.size();
    require(reader.take(last ? "\n" : ",\n"));
  }
  if (conversion.outcome == firmtab::Outcome::overLongRecord) {
    const Element element = reader.head();
    require(sameElement(element, expectedOf(recordTexts[count - 1]).element));
  }
  require(reader.take("};\n"));
  require(reader.atEnd());

  // Case and line ends do not change the table.
  for (const std::string& variant : {upperCase(text), crLfLineEnds(text)}) {
    const firmtab::Conversion other = firmtab::convertHexText(variant, kVariable);
    require(other.table == conversion.table);
    require(other.recordCount == conversion.recordCount);
    require(other.outcome == conversion.outcome);
  }
  return 0;
}
