/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
/* The access shim (see access_shim.h): the open calls of the C library, for
 * a USB device node listed in $UMOCKDEV_DIR/orm-refused-nodes, fail with
 * EACCES and leave a line in $UMOCKDEV_DIR/orm-refused-opens. Every other
 * open goes on to the next library (umockdev's preload, then the C library). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

typedef int (*OpenFn)(const char*, int, ...);
typedef int (*OpenatFn)(int, const char*, int, ...);
typedef int (*Open2Fn)(const char*, int);

static const char kUsbNodes[] = "/dev/bus/usb/";

/* Functions are taken from dlsym through a (void**) store: the POSIX form that
   ISO C accepts. */
static OpenFn nextOpen(void) {
  static OpenFn next;
  if (next == NULL) *(void**)&next = dlsym(RTLD_NEXT, "open");
  return next;
}

/* Whether `path` is a line of the list file. */
static int listed(const char* list, const char* path) {
  const size_t length = strlen(path);
  for (const char* line = list; *line != '\0';) {
    const char* end = strchr(line, '\n');
    const size_t lineLength = end != NULL ? (size_t)(end - line) : strlen(line);
    if (lineLength == length && strncmp(line, path, length) == 0) return 1;
    if (end == NULL) break;
    line = end + 1;
  }
  return 0;
}

static int refused(const char* path) {
  if (path == NULL || strncmp(path, kUsbNodes, sizeof kUsbNodes - 1) != 0) return 0;
  const char* root = getenv("UMOCKDEV_DIR");
  if (root == NULL) return 0;
  char file[4096];
  snprintf(file, sizeof file, "%s/orm-refused-nodes", root);
  const int fd = nextOpen()(file, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char list[8192];
  const ssize_t n = read(fd, list, sizeof list - 1);
  close(fd);
  list[n > 0 ? n : 0] = '\0';
  if (!listed(list, path)) return 0;
  snprintf(file, sizeof file, "%s/orm-refused-opens", root);
  const int log = nextOpen()(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (log >= 0) {
    char line[512];
    const int len = snprintf(line, sizeof line, "%s\n", path);
    if (len > 0 && write(log, line, (size_t)len) < 0) { /* the count is only for tests */
    }
    close(log);
  }
  return 1;
}

static mode_t modeArgument(int flags, va_list args) {
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? (mode_t)va_arg(args, int) : 0;
}

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = modeArgument(flags, args);
  va_end(args);
  if (refused(path)) {
    errno = EACCES;
    return -1;
  }
  return nextOpen()(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = modeArgument(flags, args);
  va_end(args);
  if (refused(path)) {
    errno = EACCES;
    return -1;
  }
  static OpenFn next;
  if (next == NULL) *(void**)&next = dlsym(RTLD_NEXT, "open64");
  return next(path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = modeArgument(flags, args);
  va_end(args);
  if (refused(path)) {
    errno = EACCES;
    return -1;
  }
  static OpenatFn next;
  if (next == NULL) *(void**)&next = dlsym(RTLD_NEXT, "openat");
  return next(dirfd, path, flags, mode);
}

int __open_2(const char* path, int flags) {
  if (refused(path)) {
    errno = EACCES;
    return -1;
  }
  static Open2Fn next;
  if (next == NULL) *(void**)&next = dlsym(RTLD_NEXT, "__open_2");
  return next(path, flags);
}

int __open64_2(const char* path, int flags) {
  if (refused(path)) {
    errno = EACCES;
    return -1;
  }
  static Open2Fn next;
  if (next == NULL) *(void**)&next = dlsym(RTLD_NEXT, "__open64_2");
  return next(path, flags);
}
