/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// Turns Intel HEX text into C source text that defines one flat, brace-elided
// initialiser of an INTEL_HEX_RECORD array. The text holds no declaration of the
// record type: whoever compiles it supplies one with the fields Length,
// Address, Type (32-bit unsigned) and Data (16 bytes), in that order.
#pragma once

#include <string>
#include <string_view>

namespace firmtab {

enum class Outcome {
  converted,        // every record text became an array element
  overLongRecord,   // stopped at a record of more than 16 data bytes
  malformedRecord,  // stopped at a record text too short or with a non-hex field
};

struct Conversion {
  std::string table;  // the C source text, always closed with "};\n"
  // Records taken up, the one that stopped the conversion included: after a
  // stop this is the number of the offending record.
  int recordCount = 0;
  Outcome outcome = Outcome::converted;
};

Conversion convertHexText(std::string_view hexText, std::string_view varName);

}  // namespace firmtab
