#include "host/emu/usb_descriptors.h"

#include <cstdio>

namespace emu {
namespace {

void putWord(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value & 0xFF));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

std::string hex(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  char digits[3];
  for (std::uint8_t b : bytes) {
    std::snprintf(digits, sizeof digits, "%02x", b);
    text += digits;
  }
  return text;
}

}  // namespace

std::vector<std::uint8_t> deviceDescriptors(const boards::Identity& identity) {
  std::vector<std::uint8_t> d;
  // Device descriptor.
  d.insert(d.end(), {18, 0x01});
  putWord(d, 0x0200);                         // bcdUSB
  d.insert(d.end(), {0xFF, 0xFF, 0xFF, 64});  // vendor class, max packet 64
  putWord(d, identity.vendorID);
  putWord(d, identity.productID);
  putWord(d, 0x0001);               // bcdDevice
  d.insert(d.end(), {0, 0, 0, 1});  // no strings, one configuration
  // Configuration descriptor, then its one interface (no endpoints).
  d.insert(d.end(), {9, 0x02});
  putWord(d, 9 + 9);  // wTotalLength
  d.insert(d.end(), {1, kConfigurationValue, 0, 0x80, 50});
  d.insert(d.end(), {9, 0x04, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0});
  return d;
}

std::string deviceNodePath(std::uint8_t busNumber, std::uint16_t deviceNumber) {
  char path[32];
  std::snprintf(path, sizeof path, "/dev/bus/usb/%03u/%03u", unsigned{busNumber},
                unsigned{deviceNumber});
  return path;
}

std::string deviceRecord(const std::string& sysPath, const boards::Identity& identity,
                         std::uint8_t busNumber, std::uint16_t deviceNumber,
                         std::uint8_t activeConfiguration) {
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
  r += "N: " + node.substr(5) + "\n";
  r += "E: SUBSYSTEM=usb\n";
  r += "E: DEVTYPE=usb_device\n";
  r += "E: DEVNAME=" + node + "\n";
  r += "E: BUSNUM=" + node.substr(13, 3) + "\n";
  r += "E: DEVNUM=" + node.substr(17, 3) + "\n";
  r += "E: PRODUCT=" + vendor + "/" + product + "/1\n";
  r += "A: busnum=" + bus + "\\n\n";
  r += "A: devnum=" + dev + "\\n\n";
  r += "A: speed=480\\n\n";
  r += "A: idVendor=" + vendor + "\\n\n";
  r += "A: idProduct=" + product + "\\n\n";
  r += "A: bNumConfigurations=1\\n\n";
  r += "A: bConfigurationValue=" + std::to_string(activeConfiguration) + "\\n\n";
  r += "H: descriptors=" + hex(deviceDescriptors(identity)) + "\n";
  return r;
}

}  // namespace emu
