// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
// libFuzzer target: arbitrary bytes as the text of a loader's firmware file
// (loader::checkFirmwareText, over common/intel_hex). Besides the
// sanitizers' checks (any finding stops the run) it traps when a text the
// loader accepts does not come back whole through firmtab's writer: the
// accepted file, its blank lines left out, converted to firmtab's table and
// read back, holds the same records, and its data records are the loader's
// writes in order, byte for byte. A record longer than the table's 16 bytes
// stops the table there, as firmtab says, and what came before still
// matches. The loader's reading is also checked to be the same with
// upper-case digits and CR LF line ends.
#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "converter/record_table.h"
#include "loader/firmware_file.h"

namespace {

constexpr std::string_view kHeader = "INTEL_HEX_RECORD fuzzHex[] = {\n";

void require(bool condition) {
  if (!condition) __builtin_trap();
}

struct Element {
  unsigned length = 0;
  unsigned address = 0;
  unsigned type = 0;
  std::vector<std::uint8_t> data;
};

// firmtab's table, element by element.
class TableReader {
 public:
  explicit TableReader(std::string_view table) : rest_(table) {}

  bool take(std::string_view literal) {
    if (!rest_.starts_with(literal)) return false;
    rest_.remove_prefix(literal.size());
    return true;
  }

  unsigned number(int base) {
    unsigned value = 0;
    const auto [end, error] =
        std::from_chars(rest_.data(), rest_.data() + rest_.size(), value, base);
    require(error == std::errc{});
    rest_.remove_prefix(static_cast<std::size_t>(end - rest_.data()));
    return value;
  }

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

  void data(Element& element) {
    if (element.length == 0) {
      require(take("0}"));
      return;
    }
    for (unsigned i = 0; i < element.length; ++i) {
      if (i != 0) require(take(","));
      require(take("0x"));
      element.data.push_back(static_cast<std::uint8_t>(number(16)));
    }
    require(take("}"));
  }

 private:
  std::string_view rest_;
};

// The accepted text's records, one a line, without blank lines or line-end
// spaces: the form firmtab reads (it cuts at colons only).
std::vector<std::string> recordLines(std::string_view text) {
  std::vector<std::string> lines;
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
      line.remove_suffix(1);
    if (!line.empty()) lines.emplace_back(line);
    start = end + 1;
  }
  return lines;
}

// The record's length field, as the loader read it (the line was accepted).
unsigned lengthOf(std::string_view line) {
  unsigned value = 0;
  std::from_chars(line.data() + 1, line.data() + 3, value, 16);
  return value;
}

std::string variant(std::string_view text, bool upper, bool crlf) {
  std::string out;
  for (char c : text) {
    if (crlf && c == '\n') out += '\r';
    out += upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return out;
}

bool sameWrites(const std::vector<loader::FirmwareWrite>& a,
                const std::vector<loader::FirmwareWrite>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
    return x.address == y.address && x.bytes == y.bytes;
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(bytes), size);
  const loader::FirmwareReading reading = loader::checkFirmwareText(text);
  // Exactly one of the two: writes, or a fault that gives a reason.
  require(reading.writes.has_value() == reading.fault.reason.empty());
  if (!reading.writes) return 0;
  const std::vector<loader::FirmwareWrite>& writes = *reading.writes;

  const std::vector<std::string> lines = recordLines(text);
  std::string normalised;
  for (const std::string& line : lines) normalised += line + "\n";
  const firmtab::Conversion conversion = firmtab::convertHexText(normalised, "fuzzHex");
  require(conversion.outcome != firmtab::Outcome::malformedRecord);

  // The records firmtab wrote whole: all of them, or those before an
  // over-long one (which it writes as a head only).
  std::size_t whole = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lengthOf(lines[i]) > 16) {
      whole = i;
      break;
    }
  }
  require((conversion.outcome == firmtab::Outcome::overLongRecord) == (whole < lines.size()));
  require(static_cast<std::size_t>(conversion.recordCount) ==
          (whole < lines.size() ? whole + 1 : lines.size()));

  TableReader reader(conversion.table);
  require(reader.take(kHeader));
  std::vector<loader::FirmwareWrite> fromTable;
  for (std::size_t i = 0; i < whole; ++i) {
    Element element = reader.head();
    reader.data(element);
    require(reader.take(i + 1 == lines.size() ? "\n" : ",\n"));
    require(element.length == lengthOf(lines[i]));
    if (element.type == 0 && element.length > 0)
      fromTable.push_back({static_cast<UInt16>(element.address), element.data});
  }
  if (whole == lines.size()) {
    require(reader.take("};\n"));
    require(sameWrites(fromTable, writes));
  } else {
    // The writes up to the over-long record are the table's.
    require(fromTable.size() <= writes.size());
    require(sameWrites(fromTable, {writes.begin(), writes.begin() + static_cast<std::ptrdiff_t>(
                                                                        fromTable.size())}));
  }

  // Case and line ends do not change what the loader reads.
  for (const auto& [upper, crlf] : {std::pair{true, false}, std::pair{false, true}}) {
    const std::string other = variant(text, upper, crlf);
    if (other.size() > loader::kMaxFirmwareFileBytes) continue;
    const loader::FirmwareReading again = loader::checkFirmwareText(other);
    require(again.writes.has_value() && sameWrites(*again.writes, writes));
  }
  return 0;
}
