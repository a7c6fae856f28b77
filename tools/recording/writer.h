/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// A recording's file format. A writer turns samples into text on an Output;
// it knows the layout of a sample and nothing of where the values came from.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "tools/recording/output.h"
#include "tools/recording/sample.h"

namespace recording {

class Writer {
 public:
  virtual ~Writer() = default;
  // The header, before the first sample; `start` is when the first sample
  // was taken (or the recording ended, if it took none).
  virtual void begin(WallTime start) = 0;
  virtual void write(const Sample& sample) = 0;
  // What ends the file; `end` is when the recording ended (after the last
  // sample). The owner then closes the output.
  virtual void finish(Nanos end) = 0;
};

enum class Format { csv, vcd, sr };

// "csv", "vcd" or "sr" (a sigrok session file), any case.
std::optional<Format> formatNamed(std::string_view name);
// From a file name's extension (".csv", ".vcd", ".sr", any case); "-" is CSV.
std::optional<Format> formatOfPath(std::string_view path);

std::unique_ptr<Writer> makeWriter(Format format, const Layout& layout, Output& out);

}  // namespace recording
