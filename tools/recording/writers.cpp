// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

#include "tools/recording/csv_writer.h"
#include "tools/recording/sigrok_writer.h"
#include "tools/recording/vcd_writer.h"

namespace recording {
namespace {

// Chooses a writer from a format name or a path, and writes the CSV and VCD formats. CSV puts out
// a full row for each sample; VCD keeps the last written values in lines_ and counts_ and puts out
// only what differs from them. begin() has to come before write(): in CSV it prepares the start
// time that the first row carries, in VCD it declares the identifiers that the changes refer to.
// Both formats take their times from micros().
constexpr std::string_view kHexDigits = "0123456789abcdef";

// Cuts, does not round: 1999 ns is 1. A negative time becomes 0, so the cast cannot wrap to a huge
// value.
std::uint64_t micros(Nanos time) {
  return time.count() <= 0 ? 0 : static_cast<std::uint64_t>(time.count()) / 1000;
}

// A field as CSV writes it: quoted, with its quotes doubled, when it holds a
// comma, a quote or a line end (a serial number is the board's to choose).
std::string csvField(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string quoted = "\"";
  for (const char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + '"';
}

void appendNumber(std::string& text, std::uint64_t value) {
  // A 64-bit value has at most 20 digits, so the conversion cannot run out of room and its error
  // code is not looked at.
  std::array<char, 24> digits{};
  const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), value);
  text.append(digits.data(), result.ptr);
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    // tolower is undefined for negative values other than EOF, which a plain char may hold, hence
    // the casts.
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

}  // namespace

std::optional<Format> formatNamed(std::string_view name) {
  if (equalsIgnoringCase(name, "csv")) return Format::csv;
  if (equalsIgnoringCase(name, "vcd")) return Format::vcd;
  if (equalsIgnoringCase(name, "sr")) return Format::sr;
  return std::nullopt;
}

std::optional<Format> formatOfPath(std::string_view path) {
  if (path == "-") return Format::csv;
  const std::size_t dot = path.rfind('.');
  const std::size_t slash = path.rfind('/');
  // A dot before the last slash belongs to a directory: "run.csv/data" has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return std::nullopt;
  return formatNamed(path.substr(dot + 1));
}

// CSV is the fallback, so a new Format needs its own line here or it is written as CSV.
std::unique_ptr<Writer> makeWriter(Format format, const Layout& layout, Output& out) {
  if (format == Format::vcd) return std::make_unique<VcdWriter>(layout, out);
  if (format == Format::sr) return std::make_unique<SigrokWriter>(layout, out);
  return std::make_unique<CsvWriter>(layout, out);
}

// ---- CSV ----------------------------------------------------------------------

void CsvWriter::begin(WallTime start) {
  std::string header = "time_s";
  if (layout_.lineBytes != 0) header += ",lines";
  for (const std::string& name : layout_.counterNames) header += "," + name;
  header += ",start_utc";
  start_ = utcTimestamp(start);
  if (!layout_.location.empty()) {
    header += ",location,serial";
    start_ += ',' + csvField(layout_.location) + ',' + csvField(layout_.serial);
    // write() puts a comma before this text, so these two leave start_utc, location and serial
    // empty, and later rows keep as many fields as the header.
    laterRows_ = ",,";
  }
  out_.write(header + "\n");
}

void CsvWriter::write(const Sample& sample) {
  row_.clear();
  const std::uint64_t us = micros(sample.time);
  appendNumber(row_, us / 1'000'000);
  row_ += '.';
  std::array<char, 6> fraction{};
  // Filled from the last digit back, which keeps the leading zeros: 1000042 us is written as
  // 1.000042.
  std::uint64_t rest = us % 1'000'000;
  for (auto digit = fraction.rbegin(); digit != fraction.rend(); ++digit, rest /= 10)
    *digit = static_cast<char>('0' + rest % 10);
  row_.append(fraction.data(), fraction.size());
  if (layout_.lineBytes != 0) {
    row_ += ",0x";
    for (auto byte = sample.lines.rbegin(); byte != sample.lines.rend(); ++byte) {
      row_ += kHexDigits[*byte >> 4];
      row_ += kHexDigits[*byte & 0xF];
    }
  }
  for (const std::uint16_t count : sample.counts) {
    row_ += ',';
    appendNumber(row_, count);
  }
  row_ += ',';
  row_ += start_.empty() ? laterRows_ : start_;
  // Emptied after the first row, which is how the rows after it come to take laterRows_.
  start_.clear();
  row_ += '\n';
  out_.write(row_);
}

void CsvWriter::finish(Nanos) {}

// ---- VCD ----------------------------------------------------------------------

std::string VcdWriter::identifier(std::size_t n) {
  constexpr std::size_t kSymbols = '~' - '!' + 1;
  std::string id;
  while (true) {
    id += static_cast<char>('!' + n % kSymbols);
    n /= kSymbols;
    if (n == 0) break;
    // Makes the longer identifiers start at "!!" for n = 94. Without it 94 would give "!" followed
    // by a double quote, and "!!" would go unused.
    --n;
  }
  return id;
}

VcdWriter::VcdWriter(const Layout& layout, Output& out)
    : layout_(layout), out_(out), lines_(layout.lineBytes), counts_(layout.counterNames.size()) {
  // Lines take the first identifiers, so counter c is found at 8 * lineBytes + c, here and in
  // writeCount().
  const std::size_t variables = 8 * layout.lineBytes + layout.counterNames.size();
  for (std::size_t n = 0; n < variables; ++n) ids_.push_back(identifier(n));
}

void VcdWriter::begin(WallTime start) {
  std::string header = "$date " + utcTimestamp(start) + " $end\n";
  if (!layout_.description.empty()) header += "$comment " + layout_.description + " $end\n";
  header += "$version ormctl record $end\n$timescale 1 us $end\n$scope module board $end\n";
  const std::size_t lines = 8 * layout_.lineBytes;
  for (std::size_t line = 0; line < lines; ++line)
    header += "$var wire 1 " + ids_[line] + " line" + std::to_string(line) + " $end\n";
  for (std::size_t c = 0; c < layout_.counterNames.size(); ++c)
    header += "$var wire 16 " + ids_[lines + c] + " " + layout_.counterNames[c] + " $end\n";
  header += "$upscope $end\n$enddefinitions $end\n";
  out_.write(header);
}

// Sets lastTime_, which write() and finish() compare against so that later stamps only go up.
void VcdWriter::writeTime(std::uint64_t us) {
  std::string stamp = "#";
  appendNumber(stamp, us);
  stamp += '\n';
  out_.write(stamp);
  lastTime_ = us;
}

void VcdWriter::writeLine(std::size_t line, bool high) {
  out_.write(high ? '1' : '0');
  out_.write(ids_[line]);
  out_.write('\n');
}

void VcdWriter::writeCount(std::size_t counter, std::uint16_t count) {
  std::array<char, 20> bits{};
  std::size_t n = 0;
  bits[n++] = 'b';
  bool leading = true;
  for (int bit = 15; bit >= 0; --bit) {
    const bool set = ((count >> bit) & 1u) != 0;
    if (set) leading = false;
    // Leading zeros are dropped but the last bit is kept: 5 becomes b101 and 0 becomes b0. The
    // longest text, 18 characters, fits the array.
    if (!leading || bit == 0) bits[n++] = set ? '1' : '0';
  }
  bits[n++] = ' ';
  out_.write(std::string_view(bits.data(), n));
  out_.write(ids_[8 * layout_.lineBytes + counter]);
  out_.write('\n');
}

void VcdWriter::write(const Sample& sample) {
  const std::uint64_t us = micros(sample.time);
  if (!started_) {
    started_ = true;
    writeTime(us);
    out_.write("$dumpvars\n");
    for (std::size_t line = 0; line < 8 * lines_.size(); ++line)
      writeLine(line, ((sample.lines[line / 8] >> (line % 8)) & 1u) != 0);
    for (std::size_t c = 0; c < counts_.size(); ++c) writeCount(c, sample.counts[c]);
    out_.write("$end\n");
    std::copy(sample.lines.begin(), sample.lines.end(), lines_.begin());
    std::copy(sample.counts.begin(), sample.counts.end(), counts_.begin());
    return;
  }
  bool stamped = us <= lastTime_;  // a sample in the same microsecond shares its stamp
  // Called just before a change is written, so a sample that changes nothing leaves no timestamp,
  // and one with several changes leaves one at most.
  const auto stamp = [&] {
    if (!stamped) writeTime(us);
    stamped = true;
  };
  for (std::size_t byte = 0; byte < lines_.size(); ++byte) {
    const unsigned changed = lines_[byte] ^ sample.lines[byte];
    if (changed == 0) continue;
    stamp();
    for (unsigned bit = 0; bit < 8; ++bit)
      if (((changed >> bit) & 1u) != 0)
        writeLine(8 * byte + bit, ((sample.lines[byte] >> bit) & 1u) != 0);
    lines_[byte] = sample.lines[byte];
  }
  for (std::size_t c = 0; c < counts_.size(); ++c) {
    if (counts_[c] == sample.counts[c]) continue;
    stamp();
    writeCount(c, sample.counts[c]);
    counts_[c] = sample.counts[c];
  }
}

void VcdWriter::finish(Nanos end) {
  const std::uint64_t us = micros(end);
  // Left out when no sample was written, or when the end falls within the microsecond already
  // stamped.
  if (started_ && us > lastTime_) writeTime(us);
}

}  // namespace recording
