// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
#include "tools/ormmqtt/topics.h"

namespace ormmqtt {

// Makes outside names fit for one topic level and supplies the command subscriptions; each unsafe
// byte becomes one '_', so the length stays the same.
std::string topicSafe(std::string_view name) {
  std::string safe(name);
  for (char& c : safe) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '_' || c == '-';
    if (!plain) c = '_';
  }
  return safe;
}

// Each '+' matches exactly one level, so filter 0 takes "1-2_3/line/4/set" below the root. Callers
// count `which` from 0 to kCommandFilters - 1.
std::string Topics::commandFilters(int which) const {
  switch (which) {
    case 0:
      return root_ + "/+/line/+/set";
    case 1:
      return root_ + "/+/lines/set";
    case 2:
      return root_ + "/+/config/set";
    default:
      return root_ + "/+/counter/+/+/set";
  }
}

}  // namespace ormmqtt
