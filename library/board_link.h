/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// A watch's own connection to its board: a master port, a notification port
// that no run loop serves (its iterators are polled), and a device
// interface of its own, found by the board's location or serial number.
// Nothing here touches the board table, so the table's calls and a watch
// never share state; the host allows different interfaces of one device to
// be used at once from different threads.
//
// Used by one thread at a time (the watch's).
#pragma once

#include <cstdint>

#include "host/host_handles.h"
#include "library/watch_plan.h"

namespace ormlink {

class BoardLink {
 public:
  explicit BoardLink(BoardName name) : name_(std::move(name)) {}
  BoardLink(const BoardLink&) = delete;
  BoardLink& operator=(const BoardLink&) = delete;
  ~BoardLink();

  // Opens the host side; false when the host cannot be asked.
  bool open();
  // Looks for the board among those attached now: true when it is there
  // (a programmed board of a known model at the location, or with the
  // serial number).
  bool find();
  // After a failed request: true if the board has left the bus. The link is
  // then without a device until find() finds it again.
  bool departedAfter(host::IOReturn failure);
  // Takes the departure reports of the board's model now: called now and
  // then, so that reports of other boards do not pile up.
  void takeReports();

  host::DeviceInterface* device() const { return device_.get(); }
  UInt16 productID() const { return productID_; }

 private:
  bool matches(host::DeviceInterface* device, const host::DeviceLocation& location) const;
  void watchDeparture();

  BoardName name_;
  host::MasterPort port_ = 0;
  host::NotificationPort* notifications_ = nullptr;
  host::DeviceRef device_;
  std::uint64_t entryID_ = 0;
  UInt16 productID_ = 0;
  io_iterator_t departures_ = 0;  // terminate registration for the board's model
  UInt16 departuresProduct_ = 0;
  bool reportedGone_ = false;  // a report named the board
};

}  // namespace ormlink
