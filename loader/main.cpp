#include <cstdio>

#include "loader/board_watch.h"

int main() {
  // The loader runs until it is stopped, often with its output going to a log:
  // each message leaves as soon as its line is complete, so a stopped loader
  // has lost none of its reports.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  return loader::loaderMain();
}
