/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
/* The floor of a recording's work: a bare libusb loop that sends the request
 * of one line sample (vendor IN 0x11, the whole line image) to a board, as
 * fast as it answers, and prints the rate. Run it where the board is (under
 * ormsim for an emulated one):
 *   record_libusb_floor [COUNT [VENDOR PRODUCT [BYTES]]]    (20000 0xfff0 0x8001 4) */
#include <libusb.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static double now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
  const long count = argc > 1 ? strtol(argv[1], NULL, 0) : 20000;
  const unsigned vendor = argc > 3 ? (unsigned)strtoul(argv[2], NULL, 0) : 0xFFF0;
  const unsigned product = argc > 3 ? (unsigned)strtoul(argv[3], NULL, 0) : 0x8001;
  const int bytes = argc > 4 ? atoi(argv[4]) : 4;
  libusb_context* context = NULL;
  if (count <= 0 || bytes <= 0 || bytes > 255 || libusb_init(&context) != 0) {
    fprintf(stderr, "record_libusb_floor: bad arguments or no libusb\n");
    return 2;
  }
  libusb_device_handle* handle =
      libusb_open_device_with_vid_pid(context, (uint16_t)vendor, (uint16_t)product);
  if (handle == NULL) {
    fprintf(stderr, "record_libusb_floor: no board %04x:%04x\n", vendor, product);
    libusb_exit(context);
    return 1;
  }
  unsigned char image[255];
  const double start = now();
  for (long i = 0; i < count; ++i) {
    const int r = libusb_control_transfer(handle, 0xC0, 0x11, 0, 0, image, (uint16_t)bytes, 1000);
    if (r != bytes) {
      fprintf(stderr, "record_libusb_floor: request %ld failed: %s\n", i, libusb_error_name(r));
      libusb_close(handle);
      libusb_exit(context);
      return 1;
    }
  }
  const double elapsed = now() - start;
  printf("bare libusb: %ld requests in %.3f s (%.1f requests/s)\n", count, elapsed,
         (double)count / elapsed);
  libusb_close(handle);
  libusb_exit(context);
  return 0;
}
