#include <algorithm>

#include "host/usb_host.h"

namespace host {

void MatchingDictionary::setNumber(std::string_view key, SInt32 value) {
  auto it = std::find_if(numbers_.begin(), numbers_.end(),
                         [key](const auto& entry) { return entry.first == key; });
  if (it != numbers_.end()) {
    it->second = value;
  } else {
    numbers_.emplace_back(std::string(key), value);
  }
}

std::optional<SInt32> MatchingDictionary::number(std::string_view key) const {
  auto it = std::find_if(numbers_.begin(), numbers_.end(),
                         [key](const auto& entry) { return entry.first == key; });
  if (it == numbers_.end()) return std::nullopt;
  return it->second;
}

}  // namespace host
