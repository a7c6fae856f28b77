#include <cstdio>

#include "loader/board_watch.h"

int main() {
  // The loader runs until it is stopped, often with its output going to a log,
  // and several of its messages have no line end: each message leaves as soon
  // as it is printed, so a stopped loader has lost none of its reports.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  return loader::loaderMain();
}
