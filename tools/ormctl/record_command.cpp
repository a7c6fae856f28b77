// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
#include "tools/ormctl/record_command.h"

#include <cinttypes>
#include <cstdio>
#include <string>

#include "tools/ormctl/board_source.h"
#include "tools/ormctl/status_messages.h"
#include "tools/ormctl/stop_signals.h"
#include "tools/recording/clock.h"
#include "tools/recording/event_recorder.h"
#include "tools/recording/output.h"

namespace ormctl {
namespace {

using recording::Nanos;

double seconds(Nanos time) {
  return static_cast<double>(time.count()) / 1e9;
}

// Cut at 159 characters if longer; values must match the pattern's conversions exactly, hence the
// casts at the calls.
std::string format(const char* pattern, auto... values) {
  char text[160];
  std::snprintf(text, sizeof text, pattern, values...);
  return text;
}

// "1:02:03" or "2:03".
std::string clockTime(Nanos time) {
  // Part seconds are dropped, so 59.9 s shows 0:59. For 3723 s: 3723 / 3600 = 1, 3723 / 60 % 60 =
  // 2 and 3723 % 60 = 3, giving 1:02:03.
  const auto total = std::chrono::duration_cast<std::chrono::seconds>(time).count();
  if (total >= 3600)
    return format("%lld:%02lld:%02lld", static_cast<long long>(total / 3600),
                  static_cast<long long>(total / 60 % 60), static_cast<long long>(total % 60));
  return format("%lld:%02lld", static_cast<long long>(total / 60),
                static_cast<long long>(total % 60));
}

// Samples per second on average, or 0 while no time has passed.
double rate(std::uint64_t samples, Nanos elapsed) {
  return elapsed.count() > 0 ? static_cast<double>(samples) / seconds(elapsed) : 0.0;
}

// The one-line progress display on a terminal, rewritten in place.
class ProgressLine {
 public:
  // Keeps a reference to the plan, which must outlive this object.
  ProgressLine(std::ostream& err, const recording::Plan& plan) : err_(err), plan_(plan) {}

  void show(const recording::Progress& progress) {
    const double perSecond = rate(progress.samples, progress.elapsed);
    std::string text = format("%" PRIu64, progress.samples);
    if (plan_.samples) text += format("/%" PRIu64, *plan_.samples);
    text += format(" samples, %.1f/s, %s elapsed", perSecond, clockTime(progress.elapsed).c_str());
    // A planned duration takes precedence over a sample count for the time left, which stays at 0
    // once the recording overruns.
    if (plan_.duration) {
      text += ", " +
              clockTime(*plan_.duration > progress.elapsed ? *plan_.duration - progress.elapsed
                                                           : Nanos{0}) +
              " left";
    } else if (plan_.samples && perSecond > 0) {
      // Estimated from the average rate so far: 250 of 1000 samples at 50/s leave 750 / 50 = 15 s.
      // The subtraction is of unsigned counts and needs progress.samples to be no more than the
      // plan's.
      const double left = static_cast<double>(*plan_.samples - progress.samples) / perSecond;
      text += ", " +
              clockTime(std::chrono::duration_cast<Nanos>(std::chrono::duration<double>(left))) +
              " left";
    }
    // Padding to the widest text shown so far covers what a longer earlier line left on the
    // terminal.
    width_ = std::max(width_, text.size());
    text.resize(width_, ' ');
    err_ << '\r' << text << std::flush;
  }

  void clear() {
    // Nothing was shown, as when the progress hook is not set: no carriage returns or blanks may
    // reach a standard error that is a file.
    if (width_ == 0) return;
    err_ << '\r' << std::string(width_, ' ') << '\r' << std::flush;
  }

 private:
  std::ostream& err_;
  const recording::Plan& plan_;
  std::size_t width_ = 0;
};

// Refuses, before any file is made, what the board cannot record.
bool canRecord(const RecordCommand& command, const BoardInfo& board, std::ostream& err) {
  const auto refuse = [&](const std::string& message) {
    err << "ormctl: " << board.label() << ": " << message << '\n';
    return false;
  };
  if (command.lines && board.dioBytes == 0) return refuse(statusMessage(ORM_NOT_SUPPORTED));
  // Needed before the loop: with no counters, counters - 1 in its message would name no valid
  // block.
  if (!command.counters.empty() && board.counters == 0)
    return refuse(statusMessage(ORM_NOT_SUPPORTED));
  // A board with 2 counter blocks takes blocks 0 and 1; the first one out of range ends the check.
  for (const CounterRef& counter : command.counters)
    if (counter.block >= board.counters)
      return refuse(
          statusMessage(ORM_BAD_BLOCK_INDEX, "blocks 0 to " + std::to_string(board.counters - 1)));
  return true;
}

// sigrok-cli, as Debian ships it, reads no VCD with a vector in it: said
// once, when such a file is begun, with the ways to a file it reads.
void warnAboutVectors(const RecordCommand& command, recording::Format format, std::ostream& err) {
  if (format != recording::Format::vcd || command.counters.empty()) return;
  err << "ormctl: note: sigrok-cli cannot read a VCD file with counters (16-bit vectors); "
         "for a file it reads, record to a sigrok session file (--format sr)\n";
}

std::string summary(const recording::Summary& result) {
  std::string text = format(
      "%" PRIu64 " samples in %.3f s (%.1f samples/s), longest gap %.3f ms, %" PRIu64 " late",
      result.samples, seconds(result.elapsed), rate(result.samples, result.elapsed),
      seconds(result.longestGap) * 1e3, result.late);
  if (result.dropped != 0)
    text += format(", %" PRIu64 " dropped (the output did not keep up)", result.dropped);
  return text;
}

// A recording whose watch could not start: the file gets its header, and
// the board's status is said as for a failed sample.
recording::Summary notStarted(SInt8 status, recording::Writer& writer, recording::Output& output) {
  recording::Summary result;
  result.ending = recording::Ending::sourceFailed;
  result.status = status;
  // A failing output replaces sourceFailed as the ending, so the caller reports the file's trouble
  // and not the board's.
  try {
    writer.begin(std::chrono::system_clock::now());
    writer.finish(Nanos{0});
    output.flush();
  } catch (const recording::ReaderGone&) {
    result.ending = recording::Ending::readerGone;
  } catch (const recording::WriteError& e) {
    result.ending = recording::Ending::writeFailed;
    result.failure = e.what();
  }
  return result;
}

}  // namespace

int recordBoard(const RecordCommand& command, const BoardInfo& board, std::ostream& err,
                const RunOptions& options) {
  if (!canRecord(command, board, err)) return kExitFailure;

  recording::Layout layout;
  layout.lineBytes = command.lines ? board.dioBytes : 0;
  for (const CounterRef& counter : command.counters)
    layout.counterNames.push_back(command.format == recording::Format::sr
                                      ? sigrokChannelName(counter)
                                      : counterName(counter));
  layout.interval = command.interval;
  layout.description = "ormctl record: " + board.placeLabel();
  layout.location = board.location;
  layout.serial = board.serial;

  recording::Plan plan;
  plan.samples = command.samples;
  plan.duration = command.duration;
  plan.interval = command.interval;

  // Optional so that it can be built inside the try and live on after it. Declared before the
  // writer, which is given *file, so it is destroyed after the writer.
  std::optional<recording::FileOutput> file;
  try {
    file.emplace(command.output);
  } catch (const recording::WriteError& e) {
    err << "ormctl: " << e.what() << '\n';
    return kExitFailure;
  }
  const std::unique_ptr<recording::Writer> writer =
      recording::makeWriter(command.format, layout, *file);
  warnAboutVectors(command, command.format, err);
  recording::SteadyClock clock;
  // In place before the board is opened, so a signal during the open is kept in the flag and the
  // file can still be finished.
  const StopSignals stop;
  ProgressLine progress(err, plan);
  BoardSource source;
  // A failure is not returned here: the file exists already, so notStarted() below gives it a
  // header and an ending.
  const SInt8 opened = source.open(
      board, RecordingWatch{layout.lineBytes != 0, command.counters, plan.interval, plan.samples});
  recording::RecorderHooks hooks;
  hooks.stop = &stop.flag();
  hooks.queueEvents = source.queueEvents();
  if (options.errIsTerminal && !command.quiet)
    hooks.progress = [&progress](const recording::Progress& p) { progress.show(p); };
  // Clears the progress line first so that the warning starts on an empty line. It captures locals
  // by reference, so the hooks must not be used after this function returns.
  hooks.tooFast = [&](Nanos readTime) {
    progress.clear();
    err << "ormctl: " << board.label() << ": a sample takes the board "
        << format("%.3f", seconds(readTime) * 1e3) << " ms, longer than the interval of "
        << format("%.3f", seconds(plan.interval) * 1e3) << " ms: samples will be late\n";
  };

  recording::Summary result =
      opened == ORM_SUCCESS ? recording::record(plan, layout, source, *writer, *file, clock, hooks)
                            : notStarted(opened, *writer, *file);
  // After a write failure or a closed pipe the ending is settled. Otherwise the close is part of
  // the result: an error here turns even a complete recording into writeFailed, so success is
  // reported only after the close.
  if (result.ending != recording::Ending::writeFailed &&
      result.ending != recording::Ending::readerGone) {
    try {
      file->close();
    } catch (const recording::WriteError& e) {
      result.ending = recording::Ending::writeFailed;
      result.failure = e.what();
    }
  }
  // Comes before the final messages, which would otherwise be printed onto the progress text.
  progress.clear();

  const std::string where = board.label() + ": ";
  switch (result.ending) {
    case recording::Ending::complete:
      err << "ormctl: " << where << summary(result) << "; written to " << file->path() << '\n';
      return kExitOk;
    case recording::Ending::stopped: {
      const int signal = stop.flag().load();
      err << "ormctl: recording interrupted (" << signalName(signal) << ")\n"
          << "ormctl: " << where << summary(result) << "; written to " << file->path() << '\n';
      // The shell's convention for an end by signal: SIGINT (2) gives 130, SIGTERM (15) gives 143.
      return 128 + signal;
    }
    // The file was finished and closed despite the board's failure, so it is still named, with the
    // summary of what was recorded.
    case recording::Ending::sourceFailed:
      err << "ormctl: " << where << statusMessage(result.status) << '\n'
          << "ormctl: " << where << summary(result) << "; written to " << file->path() << '\n';
      return kExitFailure;
    // Gives the count taken instead of a summary, since samples taken may not have reached the
    // file.
    case recording::Ending::writeFailed:
      err << "ormctl: " << result.failure << '\n'
          << "ormctl: " << where << result.samples << " samples taken; " << file->path()
          << " is incomplete\n";
      return kExitFailure;
    case recording::Ending::readerGone:
      return kExitReaderGone;
  }
  return kExitFailure;
}

}  // namespace ormctl
