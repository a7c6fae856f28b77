/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// The maker's USB vendor ID, a build setting (ORM_VENDOR_ID) shared by raw
// and programmed boards: the loader matches raw boards by it and checks it
// on every board it is handed.
#pragma once

#include "common/vendor_id.h"
#include "host/host_types.h"

namespace loader {

inline constexpr UInt16 kMakerVendorID = ORM_VENDOR_ID;

}  // namespace loader
