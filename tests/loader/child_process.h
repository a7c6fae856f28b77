/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// Runs a piece of a test in a forked child whose stdout is captured, for code
// that ends the process through exit.
#pragma once

#include <functional>
#include <string>

namespace loader_test {

// The exit status of a child whose body returned.
inline constexpr int kChildBodyReturned = 99;

struct ChildResult {
  int exitStatus;  // -1 when the child did not exit normally
  std::string output;
};

// Runs body in a child process (its stdout into the result) and waits for it
// to end. A child still running after a generous watchdog is killed.
ChildResult runInChild(const std::function<void()>& body);

}  // namespace loader_test
