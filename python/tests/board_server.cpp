// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
// Emulated boards for the Python package's tests. The process owns a
// umockdev testbed with virtual boards and takes one command a line on
// standard input, answering one line on standard output. A test process
// that runs under the umockdev preload library with $UMOCKDEV_DIR set to the
// directory `dir` prints sees the boards through the real libormlink.
//
//   dir                          -> the testbed directory
//   plug PRODUCT [VENDOR]        -> the new board's id (numbers in hex)
//   plug-at PRODUCT BUS-PORT.PORT... [SERIAL] -> the same, placed, with a serial number
//   plug-stalling PRODUCT        -> a board that stalls every request
//   unplug ID | reset            -> ok (reset unplugs every board)
//   input ID BYTE...             -> ok (external levels of the input lines)
//   tick MICROSECONDS            -> ok (board time passes on every board)
//   dio ID                       -> <mask> <tristate> <latches, byte 0 first>
//   counter ID BLOCK N           -> <mode> <count>
//   requests ID                  -> <n> then per request
//                                   <type>:<request>:<value>:<index>:<data>:<stalled>
//   quit
// A command that cannot be carried out answers "error <reason>".
#include <cstdio>
#include <iostream>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/vendor_id.h"
#include "host/boards/programmed_board.h"
#include "host/emu/preload.h"
#include "host/emu/usb_emulator.h"

namespace {

using boards::ProgrammedBoard;

// A programmed board whose every request stalls.
class StallingBoard : public ProgrammedBoard {
 public:
  using ProgrammedBoard::ProgrammedBoard;
  boards::ControlReply control(const boards::SetupPacket&, std::span<std::uint8_t>) override {
    return boards::ControlReply::stalled();
  }
};

unsigned long number(std::istream& in, int base) {
  std::string word;
  if (!(in >> word)) throw std::runtime_error("missing argument");
  std::size_t used = 0;
  const unsigned long value = std::stoul(word, &used, base);
  if (used != word.size()) throw std::runtime_error("bad number '" + word + "'");
  return value;
}

std::string hexBytes(std::span<const std::uint8_t> bytes) {
  std::string text;
  char two[3];
  for (const std::uint8_t b : bytes) {
    std::snprintf(two, sizeof two, "%02x", b);
    text += two;
  }
  return text.empty() ? "-" : text;
}

class Server {
 public:
  std::string answer(const std::string& line) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    if (command == "dir") return emulator_.rootDir();
    if (command == "plug" || command == "plug-stalling") {
      const auto product = static_cast<std::uint16_t>(number(in, 16));
      std::uint16_t vendor = ORM_VENDOR_ID;
      if (std::string rest; in >> rest)
        vendor = static_cast<std::uint16_t>(std::stoul(rest, nullptr, 16));
      std::unique_ptr<boards::BoardModel> model;
      if (command == "plug")
        model = std::make_unique<ProgrammedBoard>(vendor, product);
      else
        model = std::make_unique<StallingBoard>(vendor, product);
      const emu::BoardId id = emulator_.plug(std::move(model));
      plugged_.insert(id);
      return std::to_string(id);
    }
    if (command == "plug-at") {
      const auto product = static_cast<std::uint16_t>(number(in, 16));
      std::string location, serial;
      in >> location >> serial;
      emu::Placement placement{static_cast<std::uint8_t>(std::stoul(location)), {}, serial};
      std::istringstream ports(location.substr(location.find('-') + 1));
      for (std::string port; std::getline(ports, port, '.');)
        placement.ports.push_back(static_cast<std::uint8_t>(std::stoul(port)));
      const emu::BoardId id = emulator_.plug(
          std::make_unique<ProgrammedBoard>(ORM_VENDOR_ID, product), std::move(placement));
      plugged_.insert(id);
      return std::to_string(id);
    }
    if (command == "unplug") {
      const auto id = static_cast<emu::BoardId>(number(in, 10));
      emulator_.unplug(id);
      plugged_.erase(id);
      return "ok";
    }
    if (command == "reset") {
      for (const emu::BoardId id : plugged_)
        if (emulator_.attached(id)) emulator_.unplug(id);
      plugged_.clear();
      return "ok";
    }
    if (command == "input") {
      const auto id = static_cast<emu::BoardId>(number(in, 10));
      std::vector<std::uint8_t> levels;
      std::string word;
      while (in >> word) levels.push_back(static_cast<std::uint8_t>(std::stoul(word, nullptr, 16)));
      emulator_.withModelAs<ProgrammedBoard>(id, [&](ProgrammedBoard& b) {
        if (levels.size() != b.dio().bytes()) throw std::runtime_error("wrong number of bytes");
        b.dio().setInputLevels(levels);
      });
      return "ok";
    }
    if (command == "tick") {
      const auto micros = std::chrono::microseconds(number(in, 10));
      for (const emu::BoardId id : plugged_)
        if (emulator_.attached(id))
          emulator_.withModel(id, [&](boards::BoardModel& m) { m.advanceTime(micros); });
      return "ok";
    }
    if (command == "dio") {
      const auto id = static_cast<emu::BoardId>(number(in, 10));
      std::string text;
      emulator_.withModelAs<ProgrammedBoard>(id, [&](ProgrammedBoard& b) {
        char head[16];
        std::snprintf(head, sizeof head, "%02x %d ", b.dio().outputMask(),
                      b.dio().tristate() ? 1 : 0);
        text = head + hexBytes(b.dio().latches());
      });
      return text;
    }
    if (command == "counter") {
      const auto id = static_cast<emu::BoardId>(number(in, 10));
      const std::size_t block = number(in, 10);
      const auto counter = static_cast<unsigned>(number(in, 10));
      std::string text;
      emulator_.withModelAs<ProgrammedBoard>(id, [&](ProgrammedBoard& b) {
        const boards::Counter8254& c = b.counterBlock(block);
        text = std::to_string(c.mode(counter)) + " " + std::to_string(c.count(counter));
      });
      return text;
    }
    if (command == "requests") {
      const auto id = static_cast<emu::BoardId>(number(in, 10));
      const std::vector<emu::RequestRecord> log = emulator_.requests(id);
      std::string text = std::to_string(log.size());
      char head[40];
      for (const emu::RequestRecord& r : log) {
        std::snprintf(head, sizeof head, " %02x:%02x:%04x:%04x:", r.setup.bmRequestType,
                      r.setup.bRequest, r.setup.wValue, r.setup.wIndex);
        text += head + hexBytes(r.data) + (r.stalled ? ":1" : ":0");
      }
      return text;
    }
    throw std::runtime_error("unknown command '" + command + "'");
  }

 private:
  // Board time moves only with "tick": counts are exact.
  emu::UsbEmulator emulator_{emu::EmulatorOptions{.boardTimeFollowsWallClock = false}};
  std::set<emu::BoardId> plugged_;
};

}  // namespace

int main(int, char** argv) {
  emu::reexecUnderPreload(argv);
  Server server;
  std::string line;
  while (std::getline(std::cin, line) && line != "quit") {
    std::string reply;
    try {
      reply = server.answer(line);
    } catch (const std::exception& e) {
      reply = std::string("error ") + e.what();
    }
    std::cout << reply << std::endl;
  }
  return 0;
}
