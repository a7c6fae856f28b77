/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// The descriptors and sysfs record of an emulated board: what the host reads
// at enumeration, before any request reaches the device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "host/boards/board_model.h"
#include "host/emu/usbfs_node.h"

namespace emu {

// The configuration value every emulated board offers (one configuration
// with one interface, as the FX2's default descriptors have).
inline constexpr std::uint8_t kConfigurationValue = 1;

// The string index of the serial number in a board's device descriptor.
inline constexpr std::uint8_t kSerialStringIndex = 3;
// USB allows at most seven hub ports between the root hub and a device.
inline constexpr std::size_t kMaxPortChain = 7;

// Device descriptor followed by the configuration descriptor set, as the
// binary sysfs attribute "descriptors" holds them. With a serial number the
// device descriptor names kSerialStringIndex for it.
std::vector<std::uint8_t> deviceDescriptors(const boards::Identity& identity,
                                            bool hasSerial = false);

// A place on a bus as sysfs names it: "1-2.3" (bus 1, port 3 of the hub on
// port 2 of the root hub).
std::string locationName(std::uint8_t busNumber, const std::vector<std::uint8_t>& ports);

// Whether the request asks for a string descriptor (GET_DESCRIPTOR, STRING).
bool isStringDescriptorRequest(const boards::SetupPacket& setup);
// Answers it: index 0, the language (US English); kSerialStringIndex, the
// serial number in UTF-16LE when there is one; a stall for anything else.
UrbOutcome stringDescriptor(const boards::SetupPacket& setup, const std::string& serial,
                            std::span<std::uint8_t> data);

// Where the board's device node is: /dev/bus/usb/BBB/DDD.
std::string deviceNodePath(std::uint8_t busNumber, std::uint16_t deviceNumber);

// The umockdev record text of a USB device at the given sysfs path.
// The devpath and serial attributes are written as the kernel writes them.
std::string deviceRecord(const std::string& sysPath, const boards::Identity& identity,
                         std::uint8_t busNumber, std::uint16_t deviceNumber,
                         std::uint8_t activeConfiguration, const std::string& serial = {});
// The record of a hub at the given sysfs path (no device node is served).
std::string hubRecord(const std::string& sysPath, std::uint8_t busNumber,
                      std::uint16_t deviceNumber);

}  // namespace emu
