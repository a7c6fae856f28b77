// The descriptors and sysfs record of an emulated board: what the host reads
// at enumeration, before any request reaches the device.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/boards/board_model.h"

namespace emu {

// The configuration value every emulated board offers (one configuration
// with one interface, as the FX2's default descriptors have).
inline constexpr std::uint8_t kConfigurationValue = 1;

// Device descriptor followed by the configuration descriptor set, as the
// binary sysfs attribute "descriptors" holds them.
std::vector<std::uint8_t> deviceDescriptors(const boards::Identity& identity);

// Where the board's device node is: /dev/bus/usb/BBB/DDD.
std::string deviceNodePath(std::uint8_t busNumber, std::uint16_t deviceNumber);

// The umockdev record text of a USB device at the given sysfs path.
std::string deviceRecord(const std::string& sysPath, const boards::Identity& identity,
                         std::uint8_t busNumber, std::uint16_t deviceNumber,
                         std::uint8_t activeConfiguration);

}  // namespace emu
