/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// The usbfs device node of one attachment of an emulated board: answers the
// ioctls libusb issues (capabilities, driver query, claims, configuration,
// control URBs) the way the kernel does, including per-client exclusivity of
// interface claims. Runs on umockdev's ioctl worker thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

#include "host/boards/board_model.h"

typedef struct _UMockdevIoctlBase UMockdevIoctlBase;
typedef struct _UMockdevIoctlClient UMockdevIoctlClient;
typedef struct _UMockdevIoctlData UMockdevIoctlData;

namespace emu {

// How a control URB ends, as the kernel reports it to the client.
struct UrbOutcome {
  int status;          // 0, or a negative errno (-EPIPE: stall, -EPROTO, -ENODEV...)
  std::size_t length;  // bytes of the data stage transferred
};

// What a node needs from its board. Called on the ioctl worker; must not block.
class NodeDevice {
 public:
  virtual ~NodeDevice() = default;
  // One control transfer; nullopt when the board is no longer on the bus.
  virtual std::optional<UrbOutcome> control(const boards::SetupPacket& setup,
                                            std::span<std::uint8_t> data) = 0;
  // A completed URB has been handed back to a client.
  virtual void urbReaped() = 0;
};

// A node lives as long as its umockdev handler object: umockdev holds that
// while the node's path is attached and while a client has the node open, the
// caller until it calls release(). When the last of them lets go the node and
// its device are freed, on whichever thread that happens; none of the node's
// callbacks can run after that.
class UsbfsNode {
 public:
  // A new node; the caller holds its handler until release().
  static UsbfsNode& create(std::unique_ptr<NodeDevice> device, std::uint8_t activeConfiguration);
  // Only create() can make the key.
  class Key {
    friend class UsbfsNode;
    Key() = default;
  };
  UsbfsNode(Key, std::unique_ptr<NodeDevice> device, std::uint8_t activeConfiguration);
  ~UsbfsNode();  // as its handler is finalized
  UsbfsNode(const UsbfsNode&) = delete;
  UsbfsNode& operator=(const UsbfsNode&) = delete;

  // The umockdev handler to attach to the node's path.
  UMockdevIoctlBase* handler() const { return handler_; }
  // From now on every ioctl fails with ENODEV, as on a device that has left,
  // but for reaping the URBs that completed before (usbfs allows that).
  void markGone();
  // Lets go of the caller's hold (after markGone() and the detach of its
  // path); the node may be gone when it returns.
  void release();

  // Nodes not yet freed, in this process (for tests of their lifetime).
  static std::size_t live();

 private:
  struct GObjectUnref {
    void operator()(void* object) const;
  };
  using UrbData = std::unique_ptr<UMockdevIoctlData, GObjectUnref>;
  struct Client {
    std::deque<UrbData> completed;  // URBs waiting to be reaped
  };

  struct PendingClaim;

  static void destroy(void* node);

  static int onIoctl(UMockdevIoctlBase* base, UMockdevIoctlClient* client, void* self);
  static void onConnected(UMockdevIoctlBase* base, UMockdevIoctlClient* client, void* self);
  static void onClientNotify(UMockdevIoctlClient* client, void* property, void* self);
  static int retryClaim(void* pending);
  void forget(UMockdevIoctlClient* client);
  void setHolder(UMockdevIoctlClient* client);  // keeps a reference to the holder
  // Grants the claim, or refuses it when `last`; false: still undecided.
  bool tryClaim(UMockdevIoctlClient* client, bool last);

  void answer(UMockdevIoctlClient* client);
  void submitUrb(UMockdevIoctlClient* client);
  void reapUrb(UMockdevIoctlClient* client);
  void claim(UMockdevIoctlClient* client, bool take);
  void setConfiguration(UMockdevIoctlClient* client);
  std::optional<unsigned> argValue(UMockdevIoctlClient* client);

  std::unique_ptr<NodeDevice> device_;
  UMockdevIoctlBase* handler_;
  // Set by release(), read by destroy(): the hand-over from the thread that
  // let go to the one that frees, which glib's reference count makes but
  // ThreadSanitizer cannot see.
  std::atomic<bool> released_{false};
  std::mutex mutex_;
  bool gone_ = false;
  std::uint8_t configuration_;
  UMockdevIoctlClient* claimedBy_ = nullptr;  // holder of interface 0
  std::map<UMockdevIoctlClient*, Client> clients_;
};

}  // namespace emu
