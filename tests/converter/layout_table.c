/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
/* Compiles a table that firmtab wrote at build time, as C, under the record
 * type's declaration; the test reads it back field by field. */
#include "intel_hex_record.h"
#include "layout_table_generated.c"

const size_t layoutHexCount = sizeof layoutHex / sizeof layoutHex[0];
