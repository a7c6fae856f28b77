// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
#include "tools/ormctl/apply_command.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <string>

#include "library/ormlink.h"
#include "tools/common/line_image.h"
#include "tools/common/numbers.h"
#include "tools/common/presets/preset_plan.h"
#include "tools/ormctl/commands.h"
#include "tools/ormctl/status_messages.h"

namespace ormctl {
namespace {

using presets::Plan;
using presets::Preset;

// Gives boards the state that the presets file sets for them, or with --check only reports what
// fits. applyPresets reads the file once and hands each board to Applier::board, which picks a
// preset, checks it whole and only then sends its requests in order. Problems with a board or
// table go through fail, which writes to err and sets the flag behind the exit status, so one
// board's failure does not stop the next. The set of used presets links the two passes: the boards
// must all be handled before restOfFile looks for tables left over.
std::string where(const presets::PresetsFile& file, unsigned line) {
  return file.path + ":" + std::to_string(line);
}

// "outputs 0x01, lines 0x00000005, tristate off; block 0 counter 1 mode 2 load 1000"
std::string summary(const Plan& plan, const BoardInfo& board) {
  std::string text;
  // The lines are shown with two hexadecimal digits for each DIO byte, so a board of 4 bytes gets
  // 8 digits.
  if (plan.configure)
    text = "outputs " + tools::hex(plan.outputs, 2) + ", lines " +
           tools::hex(plan.lines, 2 * board.dioBytes) + ", tristate " +
           (plan.tristate ? "on" : "off");
  for (const presets::CounterStep& c : plan.counters) {
    // The separator depends on what is already there: a plan without a configuration starts
    // straight with its first "block".
    text += (text.empty() ? "" : "; ") + std::string("block ") + std::to_string(c.block) +
            " counter " + std::to_string(c.counter) + " mode " + std::to_string(c.mode);
    if (c.load) text += " load " + std::to_string(*c.load);
  }
  return text.empty() ? "nothing to set" : text;
}

class Applier {
 public:
  Applier(const ApplyCommand& command, const presets::PresetsFile& file, std::ostream& out,
          std::ostream& err)
      : command_(command), file_(file), out_(out), err_(err) {}

  // One board: its preset checked whole, then sent (unless only checking).
  void board(const BoardInfo& board, bool named) {
    const presets::BoardShape shape{board.name, board.dioBytes, board.counters, board.location,
                                    board.serial};
    const presets::Choice choice = presets::presetFor(file_, shape);
    if (choice.preset == nullptr) {
      // Having no preset is no failure. It is mentioned only for a board the user named, since
      // with every attached board taken a line for each would be noise.
      if (named) out_ << board.placeLabel() << ": no preset in " << file_.path << "; left alone\n";
      return;
    }
    // Marked before the checks, so that a preset that turns out not to fit is reported for this
    // board and not judged a second time by restOfFile.
    used_.insert(choice.preset);
    anyPreset_ = true;
    const Preset& preset = *choice.preset;
    if (choice.conflict != nullptr) {
      used_.insert(choice.conflict);
      fail(where(file_, choice.conflict->line) + ": " + board.placeLabel() + ": " +
           choice.conflict->key.header() + " and " + preset.key.header() + " (line " +
           std::to_string(preset.line) + ") both name it" + notApplied());
      return;
    }
    const presets::Checked checked = presets::checkPreset(preset, shape);
    // Every problem is reported, not just the first, and a single one keeps the whole preset from
    // being sent.
    for (const presets::Problem& problem : checked.problems)
      fail(where(file_, problem.line) + ": " + board.placeLabel() + ": " + preset.key.header() +
           ": " + problem.reason + notApplied());
    if (!checked.problems.empty()) return;
    const std::string from = preset.key.header() + " (" + where(file_, preset.line) + ")";
    if (command_.check) {
      out_ << board.placeLabel() << ": preset " << from << " fits: " << summary(checked.plan, board)
           << '\n';
      return;
    }
    // The failing step has already been reported by sent, so the board is simply left here.
    if (!send(checked.plan, board)) return;
    out_ << board.placeLabel() << ": preset " << from
         << " applied: " << summary(checked.plan, board) << '\n';
  }

  // --check over the whole file: the tables no board attached has used, each
  // against the boards it can be for.
  void restOfFile() {
    for (const Preset& preset : file_.presets) {
      // Compares addresses, not contents: two tables with equal values are still told apart.
      if (used_.contains(&preset)) continue;
      if (preset.key.kind == presets::BoardKey::Kind::model) {
        const auto shape = presets::modelShape(preset.key.text);
        const presets::Checked checked = presets::checkPreset(preset, *shape);
        for (const presets::Problem& problem : checked.problems)
          fail(where(file_, problem.line) + ": " + preset.key.header() + ": a " + shape->model +
               ": " + problem.reason);
        if (checked.problems.empty())
          out_ << where(file_, preset.line) << ": " << preset.key.header() << " fits every "
               << shape->model << '\n';
        continue;
      }
      // A location or serial number does not tell the model, so the table is tried against each
      // known model; fitting one is enough.
      std::string fits;
      for (const presets::BoardShape& shape : presets::allModelShapes())
        if (presets::checkPreset(preset, shape).problems.empty())
          fits += (fits.empty() ? "" : ", ") + shape.model;
      if (fits.empty())
        fail(where(file_, preset.line) + ": " + preset.key.header() +
             ": fits no board model (and no board attached is named so)");
      else
        out_ << where(file_, preset.line) << ": " << preset.key.header()
             << ": no board attached is named so; fits a " << fits << '\n';
    }
  }

  bool failed() const { return failed_; }
  // Whether any board given had a preset.
  bool anyPreset() const { return anyPreset_; }

 private:
  // With --check nothing is ever applied, so saying so would add nothing to the message.
  std::string notApplied() const { return command_.check ? "" : "; nothing applied"; }

  // The plan's requests in order; the first that fails ends it.
  bool send(const Plan& plan, const BoardInfo& board) {
    // At least one byte, so that data() points to a real element even on a board whose dioBytes is
    // 0.
    std::vector<UInt8> image(std::max<std::size_t>(board.dioBytes, 1), 0);
    tools::toLineImage(plan.lines, image);
    if (plan.configure && !sent(dioConfig(board.index, plan.tristate, plan.outputs, image.data()),
                                board, "the configuration of the lines"))
      return false;
    if (plan.writeLines && !sent(DIO_WriteAll(board.index, image.data()), board, "the lines"))
      return false;
    // Counters come after the lines. A failure here leaves the earlier requests in force on the
    // board, as nothing is rolled back.
    for (const presets::CounterStep& c : plan.counters) {
      const SInt8 status = c.load
                               ? CTR_8254ModeLoad(board.index, c.block, c.counter, c.mode, *c.load)
                               : CTR_8254Mode(board.index, c.block, c.counter, c.mode);
      if (!sent(status, board,
                "block " + std::to_string(c.block) + " counter " + std::to_string(c.counter)))
        return false;
    }
    return true;
  }

  bool sent(SInt8 status, const BoardInfo& board, const std::string& step) {
    if (status == ORM_SUCCESS) return true;
    fail(board.placeLabel() + ": " + statusMessage(status) + " (the preset stopped at " + step +
         ")");
    return false;
  }

  void fail(const std::string& message) {
    err_ << "ormctl: " << message << '\n';
    failed_ = true;
  }

  const ApplyCommand& command_;
  const presets::PresetsFile& file_;
  std::ostream& out_;
  std::ostream& err_;
  // Points into file_.presets, so that vector must neither change nor go away while the Applier
  // lives.
  std::set<const Preset*> used_;
  bool failed_ = false;
  bool anyPreset_ = false;
};

}  // namespace

int applyPresets(const ApplyCommand& command, const std::vector<BoardInfo>& boards, bool named,
                 std::ostream& out, std::ostream& err) {
  const std::string path = command.config.value_or(std::string(presets::kDefaultPath));
  // Without the default file no board has a preset: a board that arrives is
  // left alone. A file that is named must be there.
  if (!command.config && !command.check && access(path.c_str(), F_OK) != 0 && errno == ENOENT) {
    // Only ENOENT leads here; a default file that is out of reach for another reason goes on to
    // readPresets.
    out << "No presets file " << path << ": nothing to apply.\n";
    return kExitOk;
  }
  const presets::ReadResult read = presets::readPresets(path);
  if (const auto* error = std::get_if<presets::FileError>(&read)) {
    err << "ormctl: " << error->text() << '\n';
    return kExitFailure;
  }
  const presets::PresetsFile& file = std::get<presets::PresetsFile>(read);
  Applier applier(command, file, out, err);
  for (const BoardInfo& board : boards) applier.board(board, named);
  // Left out when boards were named: the user then asked about those boards, not about the rest of
  // the file.
  if (command.check && !named) applier.restOfFile();
  // Named boards without a preset have each had their own line from board(), so this one is for
  // the unnamed case.
  if (!command.check && !named && !applier.anyPreset())
    out << "No board attached has a preset in " << file.path << ".\n";
  return applier.failed() ? kExitFailure : kExitOk;
}

}  // namespace ormctl
