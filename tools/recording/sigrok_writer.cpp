// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
#include "tools/recording/sigrok_writer.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace recording {

// Places samples on a fixed-rate grid and stores them in parts inside a ZIP. write() keeps one
// sample waiting in lines_ and counts_; when a sample for a later slot arrives, hold() repeats the
// waiting values up to that slot, and writePart() stores each part as it fills. finish() puts out
// the last waiting sample once, then the short part, then ends the archive. begin() has to come
// first, as it creates zip_.
std::uint64_t SigrokWriter::rateFor(Nanos interval) {
  if (interval.count() <= 0) return 1'000'000'000;
  return std::max<std::uint64_t>(1, std::llround(1e9 / static_cast<double>(interval.count())));
}

// The slot length comes from the rounded rate, not from the interval, so that slots agree with the
// header: 3 ms gives 333 Hz and slots of about 3003003 ns.
SigrokWriter::SigrokWriter(const Layout& layout, Output& out)
    : layout_(layout),
      out_(out),
      slotNanos_(1e9 / static_cast<double>(rateFor(layout.interval))),
      lines_(layout.lineBytes),
      counts_(layout.counterNames.size()),
      analog_(layout.counterNames.size()) {}

void SigrokWriter::begin(WallTime start) {
  zip_.emplace(out_, start);
  zip_->add("version", "2");
  const std::size_t probes = 8 * layout_.lineBytes;
  std::string metadata = "[global]\nsigrok version=0.5.2\n[device 1]\n";
  if (probes != 0) metadata += "capturefile=logic-1\n";
  metadata += "total probes=" + std::to_string(probes) + "\n";
  metadata += "samplerate=" + std::to_string(rateFor(layout_.interval)) + " Hz\n";
  metadata += "total analog=" + std::to_string(layout_.counterNames.size()) + "\n";
  for (std::size_t line = 0; line < probes; ++line)
    metadata += "probe" + std::to_string(line + 1) + "=line" + std::to_string(line) + "\n";
  for (std::size_t c = 0; c < layout_.counterNames.size(); ++c)
    metadata += "analog" + std::to_string(probes + c + 1) + "=" + layout_.counterNames[c] + "\n";
  if (probes != 0) metadata += "unitsize=" + std::to_string(layout_.lineBytes) + "\n";
  zip_->add("metadata", metadata);
}

void SigrokWriter::hold(std::uint64_t slots) {
  for (; slots > 0; --slots) {
    logic_.append(reinterpret_cast<const char*>(lines_.data()), lines_.size());
    for (std::size_t c = 0; c < counts_.size(); ++c) {
      const auto bits = std::bit_cast<std::uint32_t>(counts_[c]);
      // Low byte first, whatever the host's byte order: 1.0 is 0x3F800000 and is stored as 00 00
      // 80 3F.
      for (int shift = 0; shift < 32; shift += 8)
        analog_[c] += static_cast<char>((bits >> shift) & 0xFF);
    }
    if (++partSamples_ == kPartSamples) writePart();
  }
}

void SigrokWriter::writePart() {
  if (partSamples_ == 0) return;
  ++parts_;
  const std::string part = std::to_string(parts_);
  if (!lines_.empty()) zip_->add("logic-1-" + part, logic_);
  // The number must match the metadata's: with two line bytes the first counter is analog 17.
  for (std::size_t c = 0; c < analog_.size(); ++c)
    zip_->add("analog-1-" + std::to_string(8 * lines_.size() + c + 1) + "-" + part, analog_[c]);
  logic_.clear();
  for (std::string& data : analog_) data.clear();
  partSamples_ = 0;
}

void SigrokWriter::write(const Sample& sample) {
  const double nanos = static_cast<double>(std::max<std::int64_t>(0, sample.time.count()));
  const auto slot = static_cast<std::uint64_t>(std::llround(nanos / slotNanos_));
  // The waiting sample fills its own slot and those skipped: from slot 3 to slot 6 it is held for
  // 3, 4 and 5.
  if (slot_ && slot > *slot_) hold(slot - *slot_);
  // A sample in the same or an earlier slot leaves slot_ alone and only replaces the waiting
  // values.
  if (!slot_ || slot > *slot_) slot_ = slot;
  std::copy(sample.lines.begin(), sample.lines.end(), lines_.begin());
  for (std::size_t c = 0; c < counts_.size(); ++c)
    counts_[c] = c < sample.totals.size() ? static_cast<float>(sample.totals[c])
                                          : static_cast<float>(sample.counts[c]);
}

void SigrokWriter::finish(Nanos) {
  if (!zip_) return;
  if (slot_) hold(1);
  writePart();
  zip_->finish();
}

}  // namespace recording
