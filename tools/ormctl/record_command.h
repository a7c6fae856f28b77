/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// ormctl record: a board's lines and counters over time, into a file.
#pragma once

#include <ostream>

#include "tools/ormctl/board_info.h"
#include "tools/ormctl/command_line.h"
#include "tools/ormctl/commands.h"

namespace ormctl {

// Exit status: 0 when the plan was carried out, 128 + the signal when a
// signal ended it, 1 when the board or the output failed, kExitReaderGone
// (quietly) when the reader of a pipe closed it.
int recordBoard(const RecordCommand& command, const BoardInfo& board, std::ostream& err,
                const RunOptions& options);

}  // namespace ormctl
