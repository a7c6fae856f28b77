// ormctl: poke Ormel boards from the command line.
#include <unistd.h>

#include <iostream>
#include <string_view>
#include <vector>

#include "common/vendor_id.h"
#include "common/version_line.h"
#include "tools/ormctl/commands.h"

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.size() == 1 && args.front() == "--version") {
    std::cout << orm::versionLine("ormctl", ORM_VENDOR_ID);
    return 0;
  }
  ormctl::RunOptions options;
  options.errIsTerminal = isatty(STDERR_FILENO) != 0;
  return ormctl::run(args, std::cout, std::cerr, options);
}
