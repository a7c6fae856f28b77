// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
#include "firmtab_cli.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "c_identifier.h"
#include "record_table.h"

namespace firmtab {

namespace {

constexpr std::string_view kDefaultVariableName = "firmware";

constexpr std::string_view kUsage =
    "usage: firmtab <intel_hexfile_name> <c_filename> <var_name>\n\n"
    "This utility takes an intel hex file as input and generates\n"
    "c source code representing the hex file.  The source code \n"
    "declares an array of INTEL_HEX_RECORD structs.  The user\n"
    "specifies the name of this array using the var_name argument.\n";

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

FileHandle openFile(const std::string& name, const char* mode) {
  return FileHandle(std::fopen(name.c_str(), mode));
}

// One read of at most kMaxInputBytes and one byte more, which tells a file
// longer than the limit; nothing when the read fails.
std::optional<std::string> readInput(std::FILE* input) {
  std::string text(kMaxInputBytes + 1, '\0');
  const std::size_t bytesRead = std::fread(text.data(), 1, text.size(), input);
  if (std::ferror(input)) return std::nullopt;
  text.resize(bytesRead);
  return text;
}

// Writes the table and closes the file; false when any of it failed.
bool writeAndClose(FileHandle output, std::string_view table) {
  const bool written = std::fwrite(table.data(), 1, table.size(), output.get()) == table.size() &&
                       std::ferror(output.get()) == 0;
  const bool closed = std::fclose(output.release()) == 0;
  return written && closed;
}

// Removes what a failed conversion left. Only a regular file is removed: an
// output such as /dev/null or /dev/full is left alone.
void removeFailedOutput(const std::string& name) {
  std::error_code error;
  if (std::filesystem::is_regular_file(name, error)) std::filesystem::remove(name, error);
}

int failureStatus(Outcome outcome) {
  switch (outcome) {
    case Outcome::overLongRecord:
      return kExitOverLongRecord;
    case Outcome::malformedRecord:
      return kExitMalformedRecord;
    case Outcome::converted:
      break;
  }
  return kExitOk;
}

}  // namespace

int runFirmtab(std::span<const std::string_view> args, std::ostream& console) {
  console << "firmtab 1.0\n";
  if (args.size() < 2) {
    console << kUsage;
    return kExitUsage;
  }
  const std::string inputName(args[0]);
  const std::string outputName(args[1]);
  const std::string_view variableName = args.size() > 2 ? args[2] : kDefaultVariableName;
  if (!isValidCIdentifier(variableName)) {
    console << "error: variable name \"" << variableName << "\" is not a valid C identifier\n";
    return kExitBadVariableName;
  }

  std::optional<std::string> hexText;
  {
    FileHandle input = openFile(inputName, "rb");
    if (!input) {
      console << "error opening input file\n";
      return kExitInputNotOpened;
    }
    hexText = readInput(input.get());
  }  // the input is closed here, before the output (possibly the same file) is opened
  if (!hexText) {
    console << "error reading input file\n";
    return kExitInputNotRead;
  }
  if (hexText->size() > kMaxInputBytes) {
    console << "Read " << kMaxInputBytes << " bytes\n"
            << "error: input file is longer than " << kMaxInputBytes << " bytes\n";
    return kExitInputTooLong;
  }
  console << "Read " << hexText->size() << " bytes\n";

  FileHandle output = openFile(outputName, "w");
  if (!output) {
    console << "error opening output file\n";
    return kExitOutputNotOpened;
  }
  const Conversion conversion = convertHexText(*hexText, variableName);
  if (conversion.outcome == Outcome::overLongRecord) {
    console << "Error: Hex Record " << conversion.recordCount << " exceeds max record length\n";
  } else if (conversion.outcome == Outcome::malformedRecord) {
    console << "Error: Hex Record " << conversion.recordCount
            << " is malformed (too short, or a field that is not hex digits)\n";
  }
  console << "Processed " << conversion.recordCount << " Records\n";
  const bool written = writeAndClose(std::move(output), conversion.table);
  const int status = written ? failureStatus(conversion.outcome) : kExitCloseFailed;
  if (!written) console << "error writing output file\n";
  if (status != kExitOk) removeFailedOutput(outputName);
  return status;
}

}  // namespace firmtab
