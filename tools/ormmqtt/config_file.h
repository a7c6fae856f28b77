/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// A TOML settings file read as the command line's words: each top-level key
// is an option's name without its dashes ("broker", "read-only"), and its
// value becomes that option's word, so that the file and the command line go
// through one parser. Strings, whole numbers, booleans and arrays of strings
// are taken; anything else is refused with the file, line and column.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ormmqtt {

// How a key's value turns into words.
enum class KeyKind {
  text,     // "--key VALUE" (a string, or a whole number written as decimal)
  list,     // "--key A,B" (an array of strings, or one string)
  flag,     // true: "--key"; false: nothing
  negated,  // true: nothing; false: "--no-key"
};

struct ConfigKey {
  std::string_view name;
  KeyKind kind;
};

struct ConfigError {
  std::string message;  // "FILE:LINE:COLUMN: reason"
};

// The file's settings as option words, in the file's order; or the first
// thing wrong with it. At most 64 KiB of file is read.
std::variant<std::vector<std::string>, ConfigError> readConfigFile(
    const std::string& path, const std::vector<ConfigKey>& keys);
// The same for a text already read (`origin` names it in messages).
std::variant<std::vector<std::string>, ConfigError> readConfigText(
    std::string_view text, const std::string& origin, const std::vector<ConfigKey>& keys);

}  // namespace ormmqtt
