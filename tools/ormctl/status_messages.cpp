// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
#include "tools/ormctl/status_messages.h"

namespace ormctl {

std::string statusMessage(SInt8 status) {
  return ormStatusText(status);
}

std::string statusMessage(SInt8 status, const std::string& range) {
  std::string text = statusMessage(status);
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text + " (" + range + ").";
}

}  // namespace ormctl
