// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
#include "host/emu/usbfs_node.h"

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <umockdev.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <vector>

#include "host/emu/usb_descriptors.h"

namespace emu {
namespace {

constexpr std::size_t kSetupSize = 8;
constexpr unsigned kClaimRetryMs = 2;
constexpr int kClaimRetries = 10;

std::uint16_t word(const std::uint8_t* bytes) {
  return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

boards::SetupPacket parseSetup(const std::uint8_t* bytes) {
  return {bytes[0], bytes[1], word(bytes + 2), word(bytes + 4), word(bytes + 6)};
}

// Follows the pointer that the ioctl argument holds: the caller's object of
// the given size, or null when the client's memory cannot be read.
UMockdevIoctlData* resolveArg(UMockdevIoctlClient* client, std::size_t length) {
  GError* error = nullptr;
  UMockdevIoctlData* data =
      umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0, length, &error);
  if (error != nullptr) g_error_free(error);
  return data;
}

}  // namespace

void UsbfsNode::GObjectUnref::operator()(void* object) const {
  g_object_unref(object);
}

namespace {
std::atomic<std::size_t> liveNodes{0};
}  // namespace

UsbfsNode& UsbfsNode::create(std::unique_ptr<NodeDevice> device, std::uint8_t activeConfiguration) {
  auto node = std::make_unique<UsbfsNode>(Key{}, std::move(device), activeConfiguration);
  UsbfsNode& made = *node;
  // The handler owns the node from here: freed with it (destroy()).
  g_object_set_data_full(G_OBJECT(made.handler_), "orm-usbfs-node", node.release(),
                         &UsbfsNode::destroy);
  return made;
}

void UsbfsNode::destroy(void* node) {
  const std::unique_ptr<UsbfsNode> owned(static_cast<UsbfsNode*>(node));
  static_cast<void>(owned->released_.load(std::memory_order_acquire));
}

UsbfsNode::UsbfsNode(Key, std::unique_ptr<NodeDevice> device, std::uint8_t activeConfiguration)
    : device_(std::move(device)),
      handler_(umockdev_ioctl_base_new()),
      configuration_(activeConfiguration) {
  g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(&UsbfsNode::onIoctl), this);
  g_signal_connect(handler_, "client-connected", G_CALLBACK(&UsbfsNode::onConnected), this);
  ++liveNodes;
}

UsbfsNode::~UsbfsNode() {
  // Every client has let go of the handler by now, and a claim holder is let
  // go of as the board leaves; this is only for a node that never left.
  setHolder(nullptr);
  --liveNodes;
}

void UsbfsNode::release() {
  UMockdevIoctlBase* const handler = handler_;
  released_.store(true, std::memory_order_release);
  g_object_unref(handler);
}

std::size_t UsbfsNode::live() {
  return liveNodes;
}

void UsbfsNode::markGone() {
  std::lock_guard lock(mutex_);
  gone_ = true;
  // URBs that completed before the removal stay to be reaped, as usbfs
  // allows: a client waiting for one would otherwise never see it end.
  setHolder(nullptr);
}

int UsbfsNode::onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self) {
  static_cast<UsbfsNode*>(self)->answer(client);
  return TRUE;
}

void UsbfsNode::onConnected(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self) {
  g_signal_connect(client, "notify::connected", G_CALLBACK(&UsbfsNode::onClientNotify), self);
}

void UsbfsNode::onClientNotify(UMockdevIoctlClient* client, void*, void* self) {
  if (!umockdev_ioctl_client_get_connected(client)) static_cast<UsbfsNode*>(self)->forget(client);
}

void UsbfsNode::forget(UMockdevIoctlClient* client) {
  // Closing the node lets go of what the client held, as the kernel does.
  std::lock_guard lock(mutex_);
  clients_.erase(client);
  if (claimedBy_ == client) setHolder(nullptr);
}

std::optional<unsigned> UsbfsNode::argValue(UMockdevIoctlClient* client) {
  UMockdevIoctlData* data = resolveArg(client, sizeof(unsigned));
  if (data == nullptr) return std::nullopt;
  unsigned value = 0;
  std::memcpy(&value, data->data, sizeof value);
  g_object_unref(data);
  return value;
}

void UsbfsNode::answer(UMockdevIoctlClient* client) {
  const unsigned long request = umockdev_ioctl_client_get_request(client);
  {
    std::lock_guard lock(mutex_);
    // After the removal only reaping is left.
    if (gone_ && request != USBDEVFS_REAPURBNDELAY) {
      umockdev_ioctl_client_complete(client, -1, ENODEV);
      return;
    }
  }
  switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
      UMockdevIoctlData* data = resolveArg(client, sizeof(std::uint32_t));
      if (data == nullptr) {
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return;
      }
      const std::uint32_t caps = 0;
      std::memcpy(data->data, &caps, sizeof caps);
      umockdev_ioctl_client_complete(client, 0, 0);
      g_object_unref(data);
      return;
    }
    case USBDEVFS_GETDRIVER:
      umockdev_ioctl_client_complete(client, -1, ENODATA);  // no kernel driver bound
      return;
    case USBDEVFS_CLAIMINTERFACE:
      claim(client, true);
      return;
    case USBDEVFS_RELEASEINTERFACE:
      claim(client, false);
      return;
    case USBDEVFS_SETCONFIGURATION:
      setConfiguration(client);
      return;
    case USBDEVFS_SUBMITURB:
      submitUrb(client);
      return;
    case USBDEVFS_REAPURBNDELAY:
      reapUrb(client);
      return;
    case USBDEVFS_DISCARDURB:
      // URBs complete as they are submitted: nothing is left to discard.
      umockdev_ioctl_client_complete(client, -1, EINVAL);
      return;
    default:
      umockdev_ioctl_client_complete(client, -1, ENOTTY);
      return;
  }
}

struct UsbfsNode::PendingClaim {
  UsbfsNode* node;
  UMockdevIoctlClient* client;
  int attemptsLeft;
};

int UsbfsNode::retryClaim(void* data) {
  auto* pending = static_cast<PendingClaim*>(data);
  const bool last = --pending->attemptsLeft <= 0;
  return pending->node->tryClaim(pending->client, last) ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}

bool UsbfsNode::tryClaim(UMockdevIoctlClient* client, bool last) {
  std::lock_guard lock(mutex_);
  if (gone_) {
    umockdev_ioctl_client_complete(client, -1, ENODEV);
    return true;
  }
  const bool heldByAnother = claimedBy_ != nullptr && claimedBy_ != client &&
                             umockdev_ioctl_client_get_connected(claimedBy_);
  if (heldByAnother && !last) return false;
  if (heldByAnother) {
    umockdev_ioctl_client_complete(client, -1, EBUSY);
  } else {
    setHolder(client);
    umockdev_ioctl_client_complete(client, 0, 0);
  }
  return true;
}

void UsbfsNode::setHolder(UMockdevIoctlClient* client) {
  if (client == claimedBy_) return;
  if (client != nullptr) g_object_ref(client);
  if (claimedBy_ != nullptr) g_object_unref(claimedBy_);
  claimedBy_ = client;
}

void UsbfsNode::claim(UMockdevIoctlClient* client, bool take) {
  const std::optional<unsigned> interface = argValue(client);
  std::unique_lock lock(mutex_);
  if (!interface) {
    umockdev_ioctl_client_complete(client, -1, EFAULT);
  } else if (*interface != 0 || configuration_ == 0) {
    umockdev_ioctl_client_complete(client, -1, take ? ENOENT : EINVAL);
  } else if (take) {
    lock.unlock();
    if (!tryClaim(client, false)) {
      // Another client holds it. The kernel lets go of a claim as its file is
      // closed; here the close of the holder's node reaches the worker as an
      // event of its own, which may come just after this request. The answer
      // waits for it a little before it says "busy".
      auto pending = std::make_unique<PendingClaim>(PendingClaim{this, client, kClaimRetries});
      g_object_ref(client);
      GSource* source = g_timeout_source_new(kClaimRetryMs);
      g_source_set_callback(source, &UsbfsNode::retryClaim, pending.release(), [](void* p) {
        std::unique_ptr<PendingClaim> done(static_cast<PendingClaim*>(p));
        g_object_unref(done->client);
      });
      g_source_attach(source, g_main_context_get_thread_default());
      g_source_unref(source);
    }
  } else if (claimedBy_ != client) {
    umockdev_ioctl_client_complete(client, -1, EINVAL);
  } else {
    setHolder(nullptr);
    umockdev_ioctl_client_complete(client, 0, 0);
  }
}

void UsbfsNode::setConfiguration(UMockdevIoctlClient* client) {
  const std::optional<unsigned> value = argValue(client);
  std::lock_guard lock(mutex_);
  if (!value) {
    umockdev_ioctl_client_complete(client, -1, EFAULT);
  } else if (claimedBy_ != nullptr) {
    umockdev_ioctl_client_complete(client, -1, EBUSY);  // an interface is claimed
  } else if (*value != 0 && *value != kConfigurationValue) {
    umockdev_ioctl_client_complete(client, -1, EINVAL);
  } else {
    configuration_ = static_cast<std::uint8_t>(*value);
    umockdev_ioctl_client_complete(client, 0, 0);
  }
}

void UsbfsNode::submitUrb(UMockdevIoctlClient* client) {
  UrbData urbData(resolveArg(client, sizeof(usbdevfs_urb)));
  if (!urbData) {
    umockdev_ioctl_client_complete(client, -1, EFAULT);
    return;
  }
  auto* urb = reinterpret_cast<usbdevfs_urb*>(urbData->data);
  if (urb->type != USBDEVFS_URB_TYPE_CONTROL || (urb->endpoint & 0x7F) != 0 ||
      urb->buffer_length < static_cast<int>(kSetupSize)) {
    umockdev_ioctl_client_complete(client, -1, EINVAL);
    return;
  }
  GError* error = nullptr;
  UrbData buffer(umockdev_ioctl_data_resolve(urbData.get(), offsetof(usbdevfs_urb, buffer),
                                             static_cast<std::size_t>(urb->buffer_length), &error));
  if (error != nullptr) g_error_free(error);
  if (!buffer) {
    umockdev_ioctl_client_complete(client, -1, EFAULT);
    return;
  }
  std::uint8_t* bytes = buffer->data;
  const boards::SetupPacket setup = parseSetup(bytes);
  if (kSetupSize + setup.wLength > static_cast<std::size_t>(urb->buffer_length)) {
    umockdev_ioctl_client_complete(client, -1, EINVAL);
    return;
  }
  const std::optional<UrbOutcome> outcome =
      device_->control(setup, std::span<std::uint8_t>(bytes + kSetupSize, setup.wLength));
  if (!outcome) {
    umockdev_ioctl_client_complete(client, -1, ENODEV);
    return;
  }
  urb->status = outcome->status;
  urb->actual_length = static_cast<int>(outcome->length);
  {
    std::lock_guard lock(mutex_);
    clients_[client].completed.push_back(std::move(urbData));
  }
  umockdev_ioctl_client_complete(client, 0, 0);
}

void UsbfsNode::reapUrb(UMockdevIoctlClient* client) {
  UrbData urbData;
  bool gone = false;
  {
    std::lock_guard lock(mutex_);
    gone = gone_;
    auto it = clients_.find(client);
    if (it != clients_.end() && !it->second.completed.empty()) {
      urbData = std::move(it->second.completed.front());
      it->second.completed.pop_front();
    }
  }
  if (!urbData) {
    umockdev_ioctl_client_complete(client, -1, gone ? ENODEV : EAGAIN);
    return;
  }
  UrbData slot(resolveArg(client, sizeof(void*)));
  if (!slot) {
    umockdev_ioctl_client_complete(client, -1, EFAULT);
    return;
  }
  umockdev_ioctl_data_set_ptr(slot.get(), 0, urbData.get());
  umockdev_ioctl_client_complete(client, 0, 0);
  // A board that has left (unplugged) does not renumerate; its emulator may
  // be gone too.
  if (!gone) device_->urbReaped();
}

}  // namespace emu
