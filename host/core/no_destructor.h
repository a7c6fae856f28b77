/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// A process-wide object that is never destroyed. A backend's state lives in
// one: at exit, static destructors run while other threads (a run loop, the
// Python package's) may still be inside a call, and must not find the state
// torn down under them. What the object holds is reclaimed by the system as
// the process ends.
#pragma once

#include <cstddef>
#include <new>
#include <utility>

namespace host::core {

template <class T>
class NoDestructor {
 public:
  template <class... Args>
  explicit NoDestructor(Args&&... args) {
    ::new (static_cast<void*>(storage_)) T(std::forward<Args>(args)...);
  }
  NoDestructor(const NoDestructor&) = delete;
  NoDestructor& operator=(const NoDestructor&) = delete;
  ~NoDestructor() = default;  // T's destructor is never run

  T& operator*() { return *std::launder(reinterpret_cast<T*>(storage_)); }
  T* operator->() { return &**this; }

 private:
  alignas(T) std::byte storage_[sizeof(T)];
};

}  // namespace host::core
