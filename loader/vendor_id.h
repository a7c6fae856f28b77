// The maker's USB vendor ID, a build setting (ORM_VENDOR_ID) shared by raw
// and programmed boards: the loader matches raw boards by it and checks it
// on every board it is handed.
#pragma once

#include "host/host_types.h"

#ifndef ORM_VENDOR_ID
#error "ORM_VENDOR_ID must be set by the build"
#endif

static_assert(ORM_VENDOR_ID >= 0 && ORM_VENDOR_ID <= 0xFFFF, "ORM_VENDOR_ID must be a 16-bit USB vendor ID");

namespace loader {

inline constexpr UInt16 kMakerVendorID = ORM_VENDOR_ID;

}  // namespace loader
