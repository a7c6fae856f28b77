/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// The answer to one API request: a status and a body (JSON unless said).
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace ormpanel {

struct Outcome {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
  std::string fileName;  // a download's name; empty for none
};

// Text that is not UTF-8 (a board name from a path) is written with U+FFFD
// in place of the bytes that are not.
inline Outcome jsonOutcome(const nlohmann::json& body, int status = 200) {
  return {status,
          body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n",
          "application/json",
          {}};
}

// {"error": "message"} with the status.
inline Outcome errorOutcome(int status, std::string_view message) {
  return jsonOutcome(nlohmann::json{{"error", message}}, status);
}

}  // namespace ormpanel
