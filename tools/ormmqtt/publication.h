/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// One message for the broker. Everything goes at QoS 1.
#pragma once

#include <string>

namespace ormmqtt {

struct Publication {
  std::string topic;
  std::string payload;
  bool retain = false;
};

}  // namespace ormmqtt
