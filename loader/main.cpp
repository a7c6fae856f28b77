#include "loader/board_watch.h"

int main() { return loader::loaderMain(); }
