// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
#include "host/emu/usb_emulator.h"

#include <umockdev.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>

#include "host/emu/access_shim.h"
#include "host/emu/uevent_guard.h"
#include "host/emu/usb_descriptors.h"
#include "host/emu/usbfs_node.h"

namespace emu {

using Clock = std::chrono::steady_clock;

namespace {
constexpr std::uint16_t kFirstDevnum = 2;  // 1 is the root hub
constexpr std::uint16_t kLastDevnum = 127;
static_assert(static_cast<std::size_t>(kLastDevnum - kFirstDevnum + 1) == kMaxBoardsPerBus);
}  // namespace

struct UsbEmulator::Impl {
  // The node side of one attachment calls back into its board.
  struct Attachment : NodeDevice {
    Attachment(Impl& owner, BoardId id) : impl(owner), board(id) {}
    std::optional<UrbOutcome> control(const boards::SetupPacket& setup,
                                      std::span<std::uint8_t> data) override {
      return impl.control(board, setup, data);
    }
    void urbReaped() override { impl.reaped(board); }
    Impl& impl;
    BoardId board;
  };

  struct Board {
    std::unique_ptr<boards::BoardModel> model;
    std::unique_ptr<boards::BoardModel> plugged;  // the first model, once it has renumerated
    std::uint8_t bus = 1;
    std::vector<std::uint8_t> ports;  // its place, kept across renumeration
    std::string serial;
    bool pluggedIn = true;  // until unplugged: its place stays taken
    std::uint16_t devnum = 0;
    std::string sysPath;
    UsbfsNode* node = nullptr;  // of the current attachment, held until it departs
    bool attached = false;
    bool leaving = false;  // renumerates once the request is reaped
    bool departureScheduled = false;
    unsigned arrivals = 0;
    BoardHabits habits;
    std::set<std::string> nodePaths;  // every node path it has had (at most one per address)
    std::string arrivalFailure;       // why it could not come back after renumerating
    Clock::time_point lastTick = Clock::now();
    std::vector<RequestRecord> log;
  };

  struct Task {
    Clock::time_point due;
    std::function<void()> run;
  };

  explicit Impl(EmulatorOptions opts) : options(opts), testbed(umockdev_testbed_new()) {
    worker = std::thread([this] { serveTasks(); });
  }

  ~Impl() {
    {
      std::lock_guard lock(taskMutex);
      stopping = true;
    }
    taskCv.notify_all();
    worker.join();
    std::vector<BoardId> present;
    {
      std::lock_guard lock(mutex);
      for (auto& [id, board] : boards)
        if (board.attached) present.push_back(id);
    }
    for (BoardId id : present) depart(id);
    std::lock_guard lock(testbedMutex);
    // Left only by an arrival that failed half way.
    for (const std::string& node : attachedNodes) {
      GError* error = nullptr;
      umockdev_testbed_detach_ioctl(testbed, node.c_str(), &error);
      if (error != nullptr) g_error_free(error);
    }
    g_object_unref(testbed);
  }

  Board& board(BoardId id) {
    auto it = boards.find(id);
    if (it == boards.end()) throw std::out_of_range("no such emulated board");
    return it->second;
  }

  void bump() {
    ++generation;
    changed.notify_all();
  }

  // ---- requests (ioctl worker thread) ----
  std::optional<UrbOutcome> control(BoardId id, const boards::SetupPacket& setup,
                                    std::span<std::uint8_t> data) {
    std::lock_guard lock(mutex);
    Board& b = board(id);
    if (!b.attached) return std::nullopt;
    // String descriptors come from the USB core, not the board's firmware:
    // answered here, out of the request log.
    if (isStringDescriptorRequest(setup)) return stringDescriptor(setup, b.serial, data);
    const BoardHabits& habits = b.habits;
    if (std::find(habits.stalledRequests.begin(), habits.stalledRequests.end(), setup.bRequest) !=
        habits.stalledRequests.end()) {
      if (options.keepRequestLog) {
        b.log.push_back({setup,
                         setup.isIn() ? std::vector<std::uint8_t>{}
                                      : std::vector<std::uint8_t>(data.begin(), data.end()),
                         true});
      }
      bump();
      return UrbOutcome{-EPIPE, 0};
    }
    if (options.boardTimeFollowsWallClock) {
      const Clock::time_point now = Clock::now();
      b.model->advanceTime(std::chrono::duration_cast<std::chrono::microseconds>(now - b.lastTick));
      b.lastTick = now;
    }
    const boards::ControlReply reply = b.model->control(setup, data);
    UrbOutcome outcome{reply.stall ? -EPIPE : 0, reply.stall ? 0 : reply.length};
    if (setup.isIn() && !reply.stall) {
      outcome.length = std::min(outcome.length, data.size());
      outcome.length -= std::min(outcome.length, habits.shortInBy);
    }
    if (options.keepRequestLog) {
      RequestRecord record{setup, {}, reply.stall};
      const std::size_t shown = setup.isIn() ? outcome.length : data.size();
      record.data.assign(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(shown));
      b.log.push_back(std::move(record));
    }
    if (b.model->renumerationPending()) {
      b.leaving = true;
      // The firmware runs and leaves before the status stage.
      if (habits.releaseEnds == BoardHabits::ReleaseEnd::ioError) outcome = {-EPROTO, 0};
      if (habits.releaseEnds == BoardHabits::ReleaseEnd::noDevice) outcome = {-ENODEV, 0};
    }
    bump();
    return outcome;
  }

  // ---- nodes that refuse to open ----
  void writeRefusedNodes() {
    std::string list;
    for (const auto& [id, b] : boards)
      if (b.habits.refuseOpen && b.attached) list += deviceNodePath(b.bus, b.devnum) + "\n";
    std::ofstream(refusedNodesFile(rootDir()), std::ios::trunc) << list;
  }

  std::string rootDir() const {
    gchar* dir = umockdev_testbed_get_root_dir(testbed);
    std::string path = dir;
    g_free(dir);
    return path;
  }

  void reaped(BoardId id) {
    {
      std::lock_guard lock(mutex);
      Board& b = board(id);
      if (!b.leaving || b.departureScheduled) return;
      b.departureScheduled = true;
    }
    post(Clock::now() + options.departureDelay, [this, id] {
      depart(id);
      post(Clock::now() + options.renumerationDelay, [this, id] { comeBack(id); });
    });
  }

  // ---- bus changes ----
  // Puts the board on the bus at a new address. Throws (BusFull, or what
  // umockdev refused) with the board left off the bus.
  void arrive(BoardId id) {
    std::string record;
    std::string nodePath;
    UsbfsNode* node = nullptr;
    std::vector<std::string> hubRecords;
    {
      std::lock_guard lock(mutex);
      Board& b = board(id);
      hubRecords = hubsOnTheWayLocked(b.bus, b.ports);
      b.devnum = takeDevnumLocked(b.bus);
      b.sysPath = sysfsPath(b.bus, b.ports);
      node = &UsbfsNode::create(std::make_unique<Attachment>(*this, id), kConfigurationValue);
      b.node = node;
      b.attached = true;
      ++b.arrivals;
      b.lastTick = Clock::now();
      nodePath = deviceNodePath(b.bus, b.devnum);
      b.nodePaths.insert(nodePath);
      record = deviceRecord(b.sysPath, b.model->identity(), b.bus, b.devnum, kConfigurationValue,
                            b.serial);
      if (b.habits.refuseOpen) writeRefusedNodes();
    }
    std::string refused;
    {
      std::lock_guard lock(testbedMutex);
      // The node answers before the "add" event goes out: a client that
      // opens the board as soon as it hears of it finds its handler there.
      GError* error = nullptr;
      for (const std::string& hub : hubRecords) {
        if (!umockdev_testbed_add_from_string(testbed, hub.c_str(), &error)) {
          const std::string message = error != nullptr ? error->message : "unknown error";
          if (error != nullptr) g_error_free(error);
          throw std::runtime_error("umockdev refused a hub's record: " + message);
        }
      }
      if (!umockdev_testbed_attach_ioctl(testbed, nodePath.c_str(), node->handler(), &error)) {
        refused = "umockdev refused the device node: ";
      } else if (!umockdev_testbed_add_from_string(testbed, record.c_str(), &error)) {
        refused = "umockdev refused the device record: ";
        GError* ignored = nullptr;
        umockdev_testbed_detach_ioctl(testbed, nodePath.c_str(), &ignored);
        if (ignored != nullptr) g_error_free(ignored);
      } else {
        attachedNodes.push_back(nodePath);
      }
      if (!refused.empty()) refused += error != nullptr ? error->message : "unknown error";
      if (error != nullptr) g_error_free(error);
    }
    if (!refused.empty()) {
      {
        std::lock_guard lock(mutex);
        Board& b = board(id);
        b.attached = false;
        b.node = nullptr;
        usedDevnums[b.bus].erase(b.devnum);
        node->markGone();
      }
      node->release();
      throw std::runtime_error(refused);
    }
    std::lock_guard lock(mutex);
    bump();
  }

  void depart(BoardId id) {
    std::string sysPath;
    std::string nodePath;
    std::uint8_t bus = 0;
    std::uint16_t devnum = 0;
    UsbfsNode* node = nullptr;
    {
      std::lock_guard lock(mutex);
      Board& b = board(id);
      if (!b.attached) return;
      b.attached = false;
      node = std::exchange(b.node, nullptr);
      node->markGone();
      sysPath = b.sysPath;
      bus = b.bus;
      devnum = b.devnum;
      nodePath = deviceNodePath(bus, devnum);
    }
    {
      // The event goes out first: one sent after the removal is dropped. The
      // node's handler goes last, which frees its address for a later board.
      std::lock_guard lock(testbedMutex);
      umockdev_testbed_uevent(testbed, ("/sys" + sysPath).c_str(), "remove");
      umockdev_testbed_remove_device(testbed, ("/sys" + sysPath).c_str());
      GError* error = nullptr;
      umockdev_testbed_detach_ioctl(testbed, nodePath.c_str(), &error);
      if (error != nullptr) g_error_free(error);
      std::erase(attachedNodes, nodePath);
    }
    // The node goes once its last client has closed it too.
    node->release();
    std::lock_guard lock(mutex);
    usedDevnums[bus].erase(devnum);
    bump();
  }

  // ---- places on the bus ----
  // The sysfs path of the device at the given ports of the bus.
  static std::string sysfsPath(std::uint8_t bus, const std::vector<std::uint8_t>& ports) {
    // Appended piece by piece, not "literal" + std::string: GCC 12 at -O3 takes
    // that for an overlapping copy (-Wrestrict).
    std::string path = "/devices/pci0000:00/0000:00:1d.0/usb";
    path += std::to_string(bus);
    for (std::size_t depth = 1; depth <= ports.size(); ++depth) {
      path += '/';
      path += locationName(bus, {ports.begin(), ports.begin() + static_cast<long>(depth)});
    }
    return path;
  }

  // Whether a plugged board is at the ports or on the way to them (or they
  // are on the way to it), or a hub is there or further down.
  bool placeTakenLocked(std::uint8_t bus, const std::vector<std::uint8_t>& ports) const {
    const auto onTheWay = [&ports](const std::vector<std::uint8_t>& other) {
      const std::size_t common = std::min(other.size(), ports.size());
      return std::equal(ports.begin(), ports.begin() + static_cast<long>(common), other.begin());
    };
    const bool hub = std::any_of(hubs.begin(), hubs.end(), [&](const auto& at) {
      return at.first == bus && at.second.size() >= ports.size() && onTheWay(at.second);
    });
    return hub || std::any_of(boards.begin(), boards.end(), [&](const auto& entry) {
             const Board& b = entry.second;
             return b.pluggedIn && b.bus == bus && onTheWay(b.ports);
           });
  }

  std::vector<std::uint8_t> freeRootPortLocked(std::uint8_t bus) const {
    for (std::uint8_t port = 1;; ++port)
      if (!placeTakenLocked(bus, {port})) return {port};
  }

  // The records of the hubs on the way to the ports that are not on the bus
  // yet (each takes a device number, and stays).
  std::vector<std::string> hubsOnTheWayLocked(std::uint8_t bus,
                                              const std::vector<std::uint8_t>& ports) {
    std::vector<std::string> records;
    for (std::size_t depth = 1; depth < ports.size(); ++depth) {
      const std::vector<std::uint8_t> at(ports.begin(), ports.begin() + static_cast<long>(depth));
      if (!hubs.insert({bus, at}).second) continue;
      records.push_back(hubRecord(sysfsPath(bus, at), bus, takeDevnumLocked(bus)));
    }
    return records;
  }

  // ---- device numbers ----
  // A bus hands out the addresses 2 to 127 (1 is its root hub) in turn, as a
  // host does: the next free one after the last given, coming round to 2
  // after 127. An address is free again once its board has left and its
  // node is gone; a board that renumerates thus comes back at another
  // number, as clients expect of a new device.
  bool hasFreeDevnumLocked(std::uint8_t bus) { return usedDevnums[bus].size() < kMaxBoardsPerBus; }

  std::uint16_t takeDevnumLocked(std::uint8_t bus) {
    if (!hasFreeDevnumLocked(bus)) throw BusFull(bus);
    std::set<std::uint16_t>& used = usedDevnums[bus];
    std::uint16_t& last = lastDevnum.try_emplace(bus, kLastDevnum).first->second;
    do {
      last = last == kLastDevnum ? kFirstDevnum : static_cast<std::uint16_t>(last + 1);
    } while (used.contains(last));
    used.insert(last);
    return last;
  }

  // On the bus thread. Whatever goes wrong (the model, a full bus, umockdev)
  // leaves the board off the bus with the reason kept for arrivalFailure();
  // it must not end the process.
  void comeBack(BoardId id) {
    try {
      {
        std::lock_guard lock(mutex);
        Board& b = board(id);
        b.leaving = false;
        b.departureScheduled = false;
        std::unique_ptr<boards::BoardModel> next = b.model->renumerate();
        if (!next) return;
        if (!b.plugged) {
          b.plugged = std::move(b.model);
        }
        b.model = std::move(next);
      }
      arrive(id);
    } catch (const std::exception& e) {
      failedToComeBack(id, e.what());
    } catch (...) {
      failedToComeBack(id, "an unknown error");
    }
  }

  void failedToComeBack(BoardId id, const std::string& reason) {
    std::lock_guard lock(mutex);
    if (const auto it = boards.find(id); it != boards.end()) it->second.arrivalFailure = reason;
    bump();
  }

  // ---- the bus thread: delayed changes ----
  void post(Clock::time_point due, std::function<void()> run) {
    {
      std::lock_guard lock(taskMutex);
      tasks.push_back({due, std::move(run)});
    }
    taskCv.notify_all();
  }

  void serveTasks() {
    std::unique_lock lock(taskMutex);
    while (!stopping) {
      auto next = tasks.end();
      for (auto it = tasks.begin(); it != tasks.end(); ++it)
        if (next == tasks.end() || it->due < next->due) next = it;
      if (next == tasks.end()) {
        taskCv.wait(lock);
      } else if (next->due > Clock::now()) {
        taskCv.wait_until(lock, next->due);
      } else {
        Task task = std::move(*next);
        tasks.erase(next);
        lock.unlock();
        try {
          task.run();
        } catch (const std::exception&) {
          // A change for a board that is no more: the bus goes on.
        }
        lock.lock();
      }
    }
  }

  EmulatorOptions options;
  UMockdevTestbed* testbed;
  std::mutex testbedMutex;  // umockdev's testbed calls, one at a time

  mutable std::mutex mutex;  // boards, logs, models
  std::condition_variable changed;
  std::uint64_t generation = 0;
  std::map<BoardId, Board> boards;
  BoardId nextId = 1;
  std::map<std::uint8_t, std::set<std::uint16_t>> usedDevnums;        // per bus
  std::map<std::uint8_t, std::uint16_t> lastDevnum;                   // per bus: the last given
  std::set<std::pair<std::uint8_t, std::vector<std::uint8_t>>> hubs;  // on the bus: (bus, ports)
  std::vector<std::string> attachedNodes;

  std::mutex taskMutex;
  std::condition_variable taskCv;
  std::deque<Task> tasks;
  bool stopping = false;
  std::thread worker;
};

UsbEmulator::UsbEmulator(EmulatorOptions options) : impl_(std::make_unique<Impl>(options)) {
  keepUeventGuard();
}

UsbEmulator::~UsbEmulator() = default;

BusFull::BusFull(std::uint8_t bus)
    : std::runtime_error("bus " + std::to_string(bus) + " is full: a USB bus has " +
                         std::to_string(kMaxBoardsPerBus) +
                         " addresses for devices besides its root hub") {}

BoardId UsbEmulator::plug(std::unique_ptr<boards::BoardModel> model, std::uint8_t busNumber) {
  return plug(std::move(model), Placement{busNumber});
}

BoardId UsbEmulator::plug(std::unique_ptr<boards::BoardModel> model, Placement placement) {
  BoardId id;
  {
    std::lock_guard lock(impl_->mutex);
    const std::uint8_t busNumber = placement.bus;
    if (placement.ports.size() > kMaxPortChain)
      throw std::invalid_argument("a USB port chain has at most seven ports");
    if (std::find(placement.ports.begin(), placement.ports.end(), 0) != placement.ports.end())
      throw std::invalid_argument("USB ports are numbered from 1");
    if (placement.ports.empty()) placement.ports = impl_->freeRootPortLocked(busNumber);
    if (impl_->placeTakenLocked(busNumber, placement.ports))
      throw std::invalid_argument("a board is plugged at " +
                                  locationName(busNumber, placement.ports));
    if (!impl_->hasFreeDevnumLocked(busNumber)) throw BusFull(busNumber);
    id = impl_->nextId++;
    Impl::Board& b = impl_->boards[id];
    b.model = std::move(model);
    b.bus = busNumber;
    b.ports = std::move(placement.ports);
    b.serial = std::move(placement.serial);
  }
  impl_->arrive(id);
  return id;
}

void UsbEmulator::unplug(BoardId board) {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->board(board).pluggedIn = false;
  }
  impl_->depart(board);
}

Placement UsbEmulator::placement(BoardId board) const {
  std::lock_guard lock(impl_->mutex);
  const Impl::Board& b = impl_->board(board);
  return {b.bus, b.ports, b.serial};
}

std::string UsbEmulator::location(BoardId board) const {
  std::lock_guard lock(impl_->mutex);
  const Impl::Board& b = impl_->board(board);
  return locationName(b.bus, b.ports);
}

bool UsbEmulator::attached(BoardId board) const {
  std::lock_guard lock(impl_->mutex);
  return impl_->board(board).attached;
}

boards::Identity UsbEmulator::identity(BoardId board) const {
  std::lock_guard lock(impl_->mutex);
  return impl_->board(board).model->identity();
}

std::uint8_t UsbEmulator::busNumber(BoardId board) const {
  std::lock_guard lock(impl_->mutex);
  return impl_->board(board).bus;
}

std::uint16_t UsbEmulator::address(BoardId board) const {
  std::lock_guard lock(impl_->mutex);
  return impl_->board(board).devnum;
}

unsigned UsbEmulator::arrivals(BoardId board) const {
  std::lock_guard lock(impl_->mutex);
  return impl_->board(board).arrivals;
}

void UsbEmulator::withModel(BoardId board, const std::function<void(boards::BoardModel&)>& fn) {
  std::lock_guard lock(impl_->mutex);
  fn(*impl_->board(board).model);
}

void UsbEmulator::withPluggedModel(BoardId board,
                                   const std::function<void(boards::BoardModel&)>& fn) {
  std::lock_guard lock(impl_->mutex);
  Impl::Board& b = impl_->board(board);
  fn(b.plugged ? *b.plugged : *b.model);
}

std::vector<RequestRecord> UsbEmulator::requests(BoardId board) const {
  std::lock_guard lock(impl_->mutex);
  return impl_->board(board).log;
}

bool UsbEmulator::waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
  const Clock::time_point deadline = Clock::now() + limit;
  while (true) {
    std::uint64_t seen;
    {
      std::lock_guard lock(impl_->mutex);
      seen = impl_->generation;
    }
    if (pred()) return true;
    std::unique_lock lock(impl_->mutex);
    if (!impl_->changed.wait_until(lock, deadline, [&] { return impl_->generation != seen; })) {
      lock.unlock();
      return pred();
    }
  }
}

std::string UsbEmulator::rootDir() const {
  return impl_->rootDir();
}

void UsbEmulator::setHabits(BoardId board, BoardHabits habits) {
  std::lock_guard lock(impl_->mutex);
  impl_->board(board).habits = std::move(habits);
  impl_->writeRefusedNodes();
}

unsigned UsbEmulator::refusedOpens(BoardId board) const {
  std::set<std::string> paths;
  {
    std::lock_guard lock(impl_->mutex);
    paths = impl_->board(board).nodePaths;
  }
  unsigned count = 0;
  std::ifstream log(refusedOpensLog(impl_->rootDir()));
  for (std::string line; std::getline(log, line);) count += paths.contains(line);
  return count;
}

std::optional<std::string> UsbEmulator::arrivalFailure(BoardId board) const {
  std::lock_guard lock(impl_->mutex);
  const Impl::Board& b = impl_->board(board);
  if (b.arrivalFailure.empty()) return std::nullopt;
  return b.arrivalFailure;
}

}  // namespace emu
