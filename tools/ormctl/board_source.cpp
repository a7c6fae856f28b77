#include "tools/ormctl/board_source.h"

#include "tools/ormctl/status_messages.h"

namespace ormctl {

bool BoardSource::read(std::span<std::uint8_t> lines, std::span<std::uint16_t> counts) {
  if (!lines.empty()) {
    if (const SInt8 status = DIO_ReadAll(index_, lines.data()); status != ORM_SUCCESS) {
      failure_ = statusMessage(status);
      return false;
    }
  }
  for (std::size_t i = 0; i < counters_.size(); ++i) {
    UInt16 count = 0;
    if (const SInt8 status = CTR_8254Read(index_, counters_[i].block, counters_[i].counter, &count);
        status != ORM_SUCCESS) {
      failure_ = statusMessage(status);
      return false;
    }
    counts[i] = count;
  }
  return true;
}

std::string counterName(const CounterRef& counter) {
  return "block" + std::to_string(counter.block) + "_counter" + std::to_string(counter.counter);
}

}  // namespace ormctl
