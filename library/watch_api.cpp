// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
// The watch calls of ormlink_events.h: arguments are checked here, the work
// is the engine's (watch_engine.h).
#include <cstring>
#include <memory>

#include "library/watch_engine.h"

// Puts a C interface over the event engine: an opaque handle owns one engine, and the calls check
// their pointers and ranges before they touch it. A caller fills in a config, opens a watch, reads
// events or statistics through the handle and closes it last. Events reach the caller through the
// engine's queue, which the polling thread fills.
struct OrmWatch {
  std::unique_ptr<ormlink::Watch> engine;
};

using namespace ormlink;

extern "C" void ormWatchConfigInit(OrmWatchConfig* config) {
  if (config == nullptr) return;
  *config = OrmWatchConfig{};
  config->size = sizeof(OrmWatchConfig);
  config->queue_size = 1024;
  config->interval_ns = 10'000'000;
}

extern "C" SInt8 ormWatchOpen(const OrmWatchConfig* config, OrmWatch** watch) {
  // Cleared before any check, so every failed open leaves the caller with a null handle rather
  // than an old value.
  if (watch != nullptr) *watch = nullptr;
  if (config == nullptr || watch == nullptr) return ORM_NULL_POINTER;
  WatchPlan plan;
  if (const SInt8 status = makeWatchPlan(*config, plan); status != ORM_SUCCESS) return status;
  std::unique_ptr<Watch> engine;
  if (const SInt8 status = Watch::start(std::move(plan), engine); status != ORM_SUCCESS) {
    return status;
  }
  auto handle = std::make_unique<OrmWatch>();
  handle->engine = std::move(engine);
  *watch = handle.release();  // the caller owns it until ormWatchClose
  return ORM_SUCCESS;
}

extern "C" void ormWatchClose(OrmWatch* watch) {
  // Taking ownership here destroys the handle at the end of the scope, and with it the engine,
  // whose destructor stops and joins the polling thread. A null handle destroys nothing.
  const std::unique_ptr<OrmWatch> owned(watch);
}

extern "C" int ormWatchFd(const OrmWatch* watch) {
  return watch == nullptr ? -1 : watch->engine->queue().fd();
}

extern "C" SInt8 ormWatchRead(OrmWatch* watch, OrmEvent* events, UInt32 capacity, UInt32 event_size,
                              SInt32 timeout_ms, UInt32* count) {
  // Zeroed ahead of the checks, so a refused call also reports no events.
  if (count != nullptr) *count = 0;
  if (watch == nullptr || events == nullptr || count == nullptr) return ORM_NULL_POINTER;
  if (capacity == 0 || event_size < ORM_EVENT_MIN_SIZE || timeout_ms < -1 ||
      timeout_ms > ORM_WATCH_MAX_WAIT_MS) {
    return ORM_BAD_ARGUMENT;
  }
  *count = static_cast<UInt32>(watch->engine->queue().take(
      reinterpret_cast<unsigned char*>(events), capacity, event_size, event_size, timeout_ms));
  return ORM_SUCCESS;
}

extern "C" SInt8 ormWatchGetStats(const OrmWatch* watch, OrmWatchStats* stats) {
  if (watch == nullptr || stats == nullptr) return ORM_NULL_POINTER;
  // The caller must set size before the call; a structure of another size is refused before
  // anything is written to it.
  if (stats->size != sizeof(OrmWatchStats)) return ORM_BAD_ARGUMENT;
  OrmWatchStats filled{};
  filled.size = sizeof(OrmWatchStats);
  watch->engine->stats(filled);
  *stats = filled;
  return ORM_SUCCESS;
}
