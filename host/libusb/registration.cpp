/*
 * Chooses the next handler for a thread in one pass over the registrations, changing none of them;
 * delivering the event is left to the caller.
 */
#include "host/libusb/registration.h"

namespace host::libusb_backend {

std::optional<io_object_t> earliestDue(const std::map<io_object_t, Registration>& registrations,
                                       std::thread::id thread) {
  std::optional<io_object_t> next;
  std::uint64_t oldest = 0;
  for (const auto& [id, registration] : registrations) {
    if (!registration.due(thread)) continue;
    // due() has already ruled out an empty queue, so front() is valid here.
    const std::uint64_t sequence = registration.pending.front().sequence;
    // With fronts 7 and 5 on ids 1 and 2, id 2 wins. On equal numbers the lower id stays.
    if (!next || sequence < oldest) {
      next = id;
      oldest = sequence;
    }
  }
  return next;
}

}  // namespace host::libusb_backend
