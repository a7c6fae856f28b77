#include "c_identifier.h"

#include <gtest/gtest.h>

#include <string>

namespace firmtab {
namespace {

TEST(IsValidCIdentifier, AcceptsIdentifiersAndRefusesEverythingElse) {
  struct Case {
    std::string_view name;
    bool valid;
  };
  const std::string longName(300, 'x');
  const Case cases[] = {
      {"firmware", true}, {"tavroHex", true}, {"_t9", true}, {"A", true}, {longName, true},
      {"", false},        {"9lives", false},  {"my-table", false}, {"a b", false},
      {"x[1]", false},    {"tab;", false},    {"caf\xC3\xA9", false}, {"int", false},
      {"struct", false},  {"class", false},   {"_Bool", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    EXPECT_EQ(isValidCIdentifier(c.name), c.valid);
  }
}

}  // namespace
}  // namespace firmtab
