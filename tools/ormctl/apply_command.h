/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// ormctl apply: the presets file's state, given to boards, each board all or
// nothing; with --check, the file checked against the boards and models.
#pragma once

#include <ostream>
#include <vector>

#include "tools/ormctl/board_info.h"
#include "tools/ormctl/command_line.h"

namespace ormctl {

// boards: the boards named (or every board attached), described with their
// locations and serial numbers; named: whether the user named them.
// Exit status: 0 when every board that has a preset got it (or, with
// --check, when the file fits); 1 for a file that cannot be read or is
// malformed, a board whose preset does not fit it, or a failed request.
int applyPresets(const ApplyCommand& command, const std::vector<BoardInfo>& boards, bool named,
                 std::ostream& out, std::ostream& err);

}  // namespace ormctl
