// CSV: a header row, then one row per sample: time_s (seconds since the
// start, to the microsecond), lines (the image in hexadecimal, highest line
// first, two digits a byte) when recorded, then one decimal column per
// counter.
#pragma once

#include "tools/ormctl/recording/writer.h"

namespace recording {

class CsvWriter final : public Writer {
 public:
  CsvWriter(const Layout& layout, Output& out) : layout_(layout), out_(out) {}
  void begin() override;
  void write(const Sample& sample) override;
  void finish(Nanos end) override;

 private:
  Layout layout_;
  Output& out_;
  std::string row_;
};

}  // namespace recording
