// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
// Location names: BUS-PORT.PORT..., as sysfs and udev write them.
#include <charconv>

#include "host/usb_host.h"

namespace host {
namespace {

// A decimal number from 1 to 255 with no sign, no leading zero and nothing
// else around it.
std::optional<UInt8> parseByte(std::string_view text) {
  if (text.empty() || text.size() > 3 || text.front() == '0') return std::nullopt;
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || value > 255) return std::nullopt;
  return static_cast<UInt8>(value);
}

}  // namespace

std::string locationName(const DeviceLocation& location) {
  std::string name = std::to_string(location.bus);
  for (std::size_t i = 0; i < location.ports.size(); ++i) {
    name += i == 0 ? '-' : '.';
    name += std::to_string(location.ports[i]);
  }
  return name;
}

std::optional<DeviceLocation> parseLocationName(std::string_view name) {
  const std::size_t dash = name.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  DeviceLocation location;
  const std::optional<UInt8> bus = parseByte(name.substr(0, dash));
  if (!bus) return std::nullopt;
  location.bus = *bus;
  std::string_view rest = name.substr(dash + 1);
  while (true) {
    const std::size_t dot = rest.find('.');
    const std::optional<UInt8> port = parseByte(rest.substr(0, dot));
    if (!port || location.ports.size() == kMaxPortChain) return std::nullopt;
    location.ports.push_back(*port);
    if (dot == std::string_view::npos) return location;
    rest = rest.substr(dot + 1);
  }
}

}  // namespace host
