// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
#include "tools/ormmqtt/config_file.h"

#include <toml++/toml.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

namespace ormmqtt {
namespace {

// The limit is in bytes, 65536, and a file of exactly that size is still accepted.
constexpr std::size_t kMaxFileSize = 64 * 1024;

// Gives "origin:line:column", as in "bridge.toml:3:1", the form in which compilers report a place.
std::string where(const std::string& origin, const toml::source_region& region) {
  return origin + ":" + std::to_string(region.begin.line) + ":" +
         std::to_string(region.begin.column);
}

}  // namespace

// Turns the file into command-line words, so a setting from the file has the same form as an
// option: a text key port with the value 1883 becomes "--port" and "1883". The first error ends
// the work and is returned alone, without the words gathered so far.
std::variant<std::vector<std::string>, ConfigError> readConfigText(
    std::string_view text, const std::string& origin, const std::vector<ConfigKey>& keys) {
  if (text.size() > kMaxFileSize)
    return ConfigError{origin + ": the file is larger than " + std::to_string(kMaxFileSize) +
                       " bytes"};
  toml::table table;
  try {
    table = toml::parse(text, origin);
  } catch (const toml::parse_error& error) {
    return ConfigError{where(origin, error.source()) + ": " + std::string(error.description())};
  }
  // toml++ keeps keys sorted; the file's order is the order of their lines.
  std::vector<std::pair<const toml::key*, const toml::node*>> entries;
  // The entries point into table, which must therefore stay alive and unchanged until the loop
  // below is done.
  for (const auto& [key, node] : table) entries.emplace_back(&key, &node);
  std::ranges::sort(entries, [](const auto& a, const auto& b) {
    return a.first->source().begin.line < b.first->source().begin.line;
  });

  std::vector<std::string> words;
  for (const auto& [key, node] : entries) {
    const std::string at = where(origin, key->source());
    // A [section] is a top-level key as well, so it is refused as unknown, or as a wrong type if
    // its name is a known key.
    const auto known = std::ranges::find(keys, key->str(), &ConfigKey::name);
    if (known == keys.end())
      return ConfigError{at + ": unknown key '" + std::string(key->str()) + "'"};
    const std::string option = std::string("--").append(key->str());
    const auto wrongType = [&](std::string_view wanted) {
      return ConfigError{at + ": '" + std::string(key->str()) + "' must be " + std::string(wanted)};
    };
    switch (known->kind) {
      case KeyKind::text:
        if (const auto* text = node->as_string()) {
          words.push_back(option);
          words.push_back(text->get());
        } else if (const auto* number = node->as_integer()) {
          // Whole numbers are written out in decimal whatever their form in the file, so 0x10
          // becomes "16". Negative ones are refused.
          if (number->get() < 0) return wrongType("a string or a non-negative whole number");
          words.push_back(option);
          words.push_back(std::to_string(number->get()));
        } else {
          return wrongType("a string or a whole number");
        }
        break;
      case KeyKind::list:
        if (const auto* text = node->as_string()) {
          words.push_back(option);
          words.push_back(text->get());
        } else if (const auto* array = node->as_array()) {
          std::string joined;
          for (const toml::node& item : *array) {
            const auto* element = item.as_string();
            if (element == nullptr) return wrongType("an array of strings");
            // The items are joined with commas into one word, ["a", "b"] giving "a,b", so a comma
            // inside an item would split it in two. A plain string is passed on as it stands and
            // may hold such a list already.
            if (element->get().find(',') != std::string::npos)
              return ConfigError{at + ": '" + std::string(key->str()) + "': an item holds a comma"};
            joined += (joined.empty() ? "" : ",") + element->get();
          }
          if (array->empty()) return wrongType("a non-empty array of strings");
          words.push_back(option);
          words.push_back(joined);
        } else {
          return wrongType("a string or an array of strings");
        }
        break;
      case KeyKind::flag:
      case KeyKind::negated: {
        const auto* flag = node->as_boolean();
        if (flag == nullptr) return wrongType("true or false");
        // A word is added only when the value departs from the option's absence: true for a flag
        // gives "--key", false for a negated one gives "--no-key". The opposite values add
        // nothing, just like leaving the key out.
        if (known->kind == KeyKind::flag && flag->get()) words.push_back(option);
        if (known->kind == KeyKind::negated && !flag->get())
          words.push_back("--no-" + std::string(key->str()));
        break;
      }
    }
  }
  return words;
}

std::variant<std::vector<std::string>, ConfigError> readConfigFile(
    const std::string& path, const std::vector<ConfigKey>& keys) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return ConfigError{path + ": cannot be read"};
  // One byte more than the limit is asked for, so a file that is too large yields a text that
  // readConfigText() refuses, without reading the rest of it.
  std::string text(kMaxFileSize + 1, '\0');
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  // A file shorter than the buffer sets eofbit and failbit, which is the normal case here, so only
  // badbit counts as an error. gcount() then gives the real length; an empty file gives an empty
  // text and no words.
  if (file.bad()) return ConfigError{path + ": cannot be read"};
  text.resize(static_cast<std::size_t>(file.gcount()));
  return readConfigText(text, path, keys);
}

}  // namespace ormmqtt
