// libFuzzer target: arbitrary bytes as Intel HEX text. Besides the sanitizers'
// checks it traps when the table breaks its shape: the header first, "};\n"
// last, nothing but generated characters in between, and one element per
// record text when the conversion runs through.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "hex_records.h"
#include "record_table.h"

namespace {

void require(bool condition) {
  if (!condition) __builtin_trap();
}

bool isGeneratedCharacter(char c) {
  return c == '\n' || c == ' ' || c == ',' || c == '{' || c == '}' || c == ';' || c == '=' ||
         c == '[' || c == ']' || c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
         (c >= 'A' && c <= 'Z');
}

std::size_t countOf(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const firmtab::Conversion conversion = firmtab::convertHexText(text, "fuzzHex");
  const std::string_view table = conversion.table;
  const std::size_t recordTexts = firmtab::splitRecordTexts(text).size();

  require(table.starts_with("INTEL_HEX_RECORD fuzzHex[] = {\n"));
  require(table.ends_with("};\n"));
  require(std::all_of(table.begin(), table.end(), isGeneratedCharacter));
  require(conversion.recordCount >= 0 &&
          static_cast<std::size_t>(conversion.recordCount) <= recordTexts);
  if (conversion.outcome == firmtab::Outcome::converted) {
    require(static_cast<std::size_t>(conversion.recordCount) == recordTexts);
    require(countOf(table, "   {") == recordTexts);
  } else {
    require(conversion.recordCount >= 1);
  }
  return 0;
}
