// The loader's start and its watch for raw boards: one first-match and one
// terminate notification per raw model on one notification port, served by
// the main thread's run loop.
#pragma once

#include "host/usb_host.h"

namespace loader {

extern host::NotificationPort* gNotifyPort;

extern io_iterator_t gTavroAddedIter;
extern io_iterator_t gMirskAddedIter;
extern io_iterator_t gQuelinAddedIter;
extern io_iterator_t gBrodnyAddedIter;
extern io_iterator_t gZephalAddedIter;

extern io_iterator_t gTavroRemovedIter;
extern io_iterator_t gMirskRemovedIter;
extern io_iterator_t gQuelinRemovedIter;
extern io_iterator_t gBrodnyRemovedIter;
extern io_iterator_t gZephalRemovedIter;

// First-match handlers: each forwards to rawAdded.
void tavroAdded(void* refCon, io_iterator_t iterator);
void mirskAdded(void* refCon, io_iterator_t iterator);
void quelinAdded(void* refCon, io_iterator_t iterator);
void brodnyAdded(void* refCon, io_iterator_t iterator);
void zephalAdded(void* refCon, io_iterator_t iterator);

// Terminate handlers: each forwards to rawRemoved.
void tavroRemoved(void* refCon, io_iterator_t iterator);
void mirskRemoved(void* refCon, io_iterator_t iterator);
void quelinRemoved(void* refCon, io_iterator_t iterator);
void brodnyRemoved(void* refCon, io_iterator_t iterator);
void zephalRemoved(void* refCon, io_iterator_t iterator);

// Releases every departed board the iterator yields; then, once a download
// has succeeded, ends the process with status 0.
void rawRemoved(void* refCon, io_iterator_t iterator);

// The loader's whole run: registers the five raw models (Tavro, Mirsk,
// Quelin, Brodny, Zephal), handling each model's attached boards right after
// its registrations, then serves the run loop. Ends the process with status 1
// when the master port is refused, 2 without a matching dictionary, 0 from
// rawRemoved after a download; returns 0 only if the run loop returns.
int loaderMain();

}  // namespace loader
