// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
#include "host/emu/usb_descriptors.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace emu {
namespace {

// USB descriptor fields are little-endian, so the low byte goes first: 0x0409 is stored as 09 04.
void putWord(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value & 0xFF));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

std::string hex(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  // Room for two digits and the terminating NUL that snprintf writes.
  char digits[3];
  for (std::uint8_t b : bytes) {
    std::snprintf(digits, sizeof digits, "%02x", b);
    text += digits;
  }
  return text;
}

constexpr std::uint8_t kVendorClass = 0xFF;
constexpr std::uint8_t kHubClass = 0x09;

// Yields 18 + 9 + 9 = 36 bytes. The class code is repeated as the subclass in both the device and
// the interface descriptor, and a serialIndex of 0 tells the host that there is no serial string.
std::vector<std::uint8_t> descriptors(std::uint8_t deviceClass, const boards::Identity& identity,
                                      std::uint8_t serialIndex) {
  // Device descriptor. (Begun by the initialiser: GCC 12 at -O3 takes an
  // insert into the empty vector for an overflow, -Wstringop-overflow.)
  std::vector<std::uint8_t> d{18, 0x01};
  putWord(d, 0x0200);                                       // bcdUSB
  d.insert(d.end(), {deviceClass, deviceClass, 0xFF, 64});  // class, max packet 64
  putWord(d, identity.vendorID);
  putWord(d, identity.productID);
  putWord(d, 0x0001);                         // bcdDevice
  d.insert(d.end(), {0, 0, serialIndex, 1});  // serial string at most, one configuration
  // Configuration descriptor, then its one interface (no endpoints).
  d.insert(d.end(), {9, 0x02});
  // Counts the configuration and interface descriptors together; anything appended after them,
  // such as an endpoint descriptor, has to be added here too.
  putWord(d, 9 + 9);  // wTotalLength
  d.insert(d.end(), {1, kConfigurationValue, 0, 0x80, 50});
  d.insert(d.end(), {9, 0x04, 0, 0, 0, deviceClass, deviceClass, 0xFF, 0});
  return d;
}

// The devpath attribute: the ports without the bus ("2.3" of "1-2.3").
std::string devpathOf(const std::string& sysPath) {
  // For ".../usb1/1-2/1-2.3" the last component is "1-2.3", and cutting after the dash leaves
  // "2.3". Without a slash or a dash, npos + 1 wraps to 0 and the whole text is kept.
  const std::string name = sysPath.substr(sysPath.rfind('/') + 1);
  return name.substr(name.find('-') + 1);
}

}  // namespace

std::vector<std::uint8_t> deviceDescriptors(const boards::Identity& identity, bool hasSerial) {
  return descriptors(kVendorClass, identity, hasSerial ? kSerialStringIndex : 0);
}

std::string locationName(std::uint8_t busNumber, const std::vector<std::uint8_t>& ports) {
  std::string name = std::to_string(busNumber);
  for (std::size_t i = 0; i < ports.size(); ++i) {
    // Only the first port follows a dash: bus 1 with ports {2, 3} gives "1-2.3", and no ports at
    // all gives just "1".
    name += i == 0 ? '-' : '.';
    name += std::to_string(ports[i]);
  }
  return name;
}

bool isStringDescriptorRequest(const boards::SetupPacket& setup) {
  constexpr std::uint8_t kGetDescriptor = 0x06;
  constexpr std::uint8_t kStringDescriptor = 0x03;
  // 0x80 is a standard device-to-host request addressed to the device. The high byte of wValue
  // holds the descriptor type and the low byte the index, so 0x0303 asks for string 3.
  return setup.bmRequestType == 0x80 && setup.bRequest == kGetDescriptor &&
         (setup.wValue >> 8) == kStringDescriptor;
}

UrbOutcome stringDescriptor(const boards::SetupPacket& setup, const std::string& serial,
                            std::span<std::uint8_t> data) {
  const std::uint8_t index = setup.wValue & 0xFF;
  // The first byte holds the place of the length, which is known only once the text has been
  // appended.
  std::vector<std::uint8_t> d{0, 0x03};
  if (index == 0) {
    putWord(d, 0x0409);  // US English
  } else if (index == kSerialStringIndex && !serial.empty()) {
    // Each char becomes one 16-bit unit; the cast to unsigned keeps a byte above 0x7F from being
    // sign-extended.
    for (const char c : serial) putWord(d, static_cast<std::uint8_t>(c));
  } else {
    return UrbOutcome{-EPIPE, 0};
  }
  // The length byte counts the two header bytes as well: a serial of 4 characters gives 2 + 2 * 4
  // = 10.
  d[0] = static_cast<std::uint8_t>(d.size());
  // A host may ask for less than the whole descriptor. It then gets the first bytes only, but the
  // length byte still tells the full size.
  const std::size_t length = std::min(d.size(), data.size());
  std::copy_n(d.begin(), length, data.begin());
  return UrbOutcome{0, length};
}

std::string deviceNodePath(std::uint8_t busNumber, std::uint16_t deviceNumber) {
  char path[32];
  // The zero padding gives fixed offsets, which record() relies on when it cuts the numbers out of
  // the path.
  std::snprintf(path, sizeof path, "/dev/bus/usb/%03u/%03u", unsigned{busNumber},
                unsigned{deviceNumber});
  return path;
}

namespace {

std::string record(const std::string& sysPath, const std::vector<std::uint8_t>& descriptorBytes,
                   const boards::Identity& identity, std::uint8_t busNumber,
                   std::uint16_t deviceNumber, std::uint8_t activeConfiguration,
                   const std::string& serial) {
  char ids[64];
  std::snprintf(ids, sizeof ids, "%04x", identity.vendorID);
  std::string vendor = ids;
  std::snprintf(ids, sizeof ids, "%04x", identity.productID);
  std::string product = ids;
  const std::string node = deviceNodePath(busNumber, deviceNumber);
  const std::string bus = std::to_string(busNumber);
  const std::string dev = std::to_string(deviceNumber);
  // Attribute values end with a newline, as the kernel writes them.
  std::string r;
  r += "P: " + sysPath + "\n";
  // Drops the leading "/dev/", leaving for example "bus/usb/001/005".
  r += "N: " + node.substr(5) + "\n";
  r += "E: SUBSYSTEM=usb\n";
  r += "E: DEVTYPE=usb_device\n";
  r += "E: DEVNAME=" + node + "\n";
  // "/dev/bus/usb/" is 13 characters long, so the bus digits start at 13 and the device digits at
  // 17. These properties keep the padding ("001"), unlike the busnum and devnum attributes below
  // ("1").
  r += "E: BUSNUM=" + node.substr(13, 3) + "\n";
  r += "E: DEVNUM=" + node.substr(17, 3) + "\n";
  // The final 1 is the bcdDevice value that descriptors() writes; the two must agree.
  r += "E: PRODUCT=" + vendor + "/" + product + "/1\n";
  // The escaped \\n puts a backslash and an n into the record as part of the value, while the real
  // newline after it ends the record's line.
  r += "A: busnum=" + bus + "\\n\n";
  r += "A: devnum=" + dev + "\\n\n";
  r += "A: speed=480\\n\n";
  r += "A: idVendor=" + vendor + "\\n\n";
  r += "A: idProduct=" + product + "\\n\n";
  r += "A: bNumConfigurations=1\\n\n";
  r += "A: bConfigurationValue=" + std::to_string(activeConfiguration) + "\\n\n";
  r += "A: devpath=" + devpathOf(sysPath) + "\\n\n";
  if (!serial.empty()) r += "A: serial=" + serial + "\\n\n";
  r += "H: descriptors=" + hex(descriptorBytes) + "\n";
  return r;
}

}  // namespace

std::string deviceRecord(const std::string& sysPath, const boards::Identity& identity,
                         std::uint8_t busNumber, std::uint16_t deviceNumber,
                         std::uint8_t activeConfiguration, const std::string& serial) {
  // The same test on the serial sets the descriptor's string index here and the serial attribute
  // in record(), so the two cannot disagree.
  return record(sysPath, deviceDescriptors(identity, !serial.empty()), identity, busNumber,
                deviceNumber, activeConfiguration, serial);
}

std::string hubRecord(const std::string& sysPath, std::uint8_t busNumber,
                      std::uint16_t deviceNumber) {
  const boards::Identity identity{0x0000, 0x0000};
  return record(sysPath, descriptors(kHubClass, identity, 0), identity, busNumber, deviceNumber,
                kConfigurationValue, {});
}

}  // namespace emu
