// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
#include "c_identifier.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>

namespace firmtab {
namespace {

// Checks which names isValidCIdentifier lets through as the name of a generated array. Hand-picked
// names cover the spelling rules, two full lists cover the keywords, and a last test covers the
// type names used by the record declaration. The tests share only constant tables, so they can run
// in any order.
TEST(IsValidCIdentifier, AcceptsIdentifiersAndRefusesEverythingElse) {
  struct Case {
    std::string_view name;
    bool valid;
  };
  // The string must outlive the table below, which holds only a view of it. Its 300 characters
  // show that a long name is no reason to refuse.
  const std::string longName(300, 'x');
  // The refused names fail for different reasons: no characters, a leading digit, punctuation or a
  // space, and two bytes outside ASCII. Of the keywords, class belongs to C++ alone and _Bool to C
  // alone, so one language's list would not be enough.
  const Case cases[] = {
      {"firmware", true}, {"tavroHex", true}, {"_t9", true},     {"A", true},
      {longName, true},   {"", false},        {"9lives", false}, {"my-table", false},
      {"a b", false},     {"x[1]", false},    {"tab;", false},   {"caf\xC3\xA9", false},
      {"int", false},     {"struct", false},  {"class", false},  {"_Bool", false},
  };
  for (const auto& c : cases) {
    // Without the trace a failure would show the two truth values but not the name that caused
    // them.
    SCOPED_TRACE(std::string(c.name));
    EXPECT_EQ(isValidCIdentifier(c.name), c.valid);
  }
}

// The keyword lists of the C23 and C++20 standards, written out here on their
// own so that a keyword missing from the checker's list shows.
constexpr std::string_view kC23Keywords[] = {
    "alignas",
    "alignof",
    "auto",
    "bool",
    "break",
    "case",
    "char",
    "const",
    "constexpr",
    "continue",
    "default",
    "do",
    "double",
    "else",
    "enum",
    "extern",
    "false",
    "float",
    "for",
    "goto",
    "if",
    "inline",
    "int",
    "long",
    "nullptr",
    "register",
    "restrict",
    "return",
    "short",
    "signed",
    "sizeof",
    "static",
    "static_assert",
    "struct",
    "switch",
    "thread_local",
    "true",
    "typedef",
    "typeof",
    "typeof_unqual",
    "union",
    "unsigned",
    "void",
    "volatile",
    "while",
    "_Alignas",
    "_Alignof",
    "_Atomic",
    "_BitInt",
    "_Bool",
    "_Complex",
    "_Decimal128",
    "_Decimal32",
    "_Decimal64",
    "_Generic",
    "_Imaginary",
    "_Noreturn",
    "_Static_assert",
    "_Thread_local",
};
// Words such as and, bitor and xor stand in this list alone: they are keywords in C++, but macros
// from iso646.h in C. Words common to both languages are in both lists and are simply checked
// twice.
constexpr std::string_view kCxx20Keywords[] = {
    "alignas",       "alignof",     "and",
    "and_eq",        "asm",         "auto",
    "bitand",        "bitor",       "bool",
    "break",         "case",        "catch",
    "char",          "char8_t",     "char16_t",
    "char32_t",      "class",       "compl",
    "concept",       "const",       "consteval",
    "constexpr",     "constinit",   "const_cast",
    "continue",      "co_await",    "co_return",
    "co_yield",      "decltype",    "default",
    "delete",        "do",          "double",
    "dynamic_cast",  "else",        "enum",
    "explicit",      "export",      "extern",
    "false",         "float",       "for",
    "friend",        "goto",        "if",
    "inline",        "int",         "long",
    "mutable",       "namespace",   "new",
    "noexcept",      "not",         "not_eq",
    "nullptr",       "operator",    "or",
    "or_eq",         "private",     "protected",
    "public",        "register",    "reinterpret_cast",
    "requires",      "return",      "short",
    "signed",        "sizeof",      "static",
    "static_assert", "static_cast", "struct",
    "switch",        "template",    "this",
    "thread_local",  "throw",       "true",
    "try",           "typedef",     "typeid",
    "typename",      "union",       "unsigned",
    "using",         "virtual",     "void",
    "volatile",      "wchar_t",     "while",
    "xor",           "xor_eq",
};

TEST(IsValidCIdentifier, RefusesEveryKeywordOfCAndCxx) {
  // The arrays differ in length and so in type; as spans they can share one loop.
  for (const auto& keywords : {std::span<const std::string_view>(kC23Keywords),
                               std::span<const std::string_view>(kCxx20Keywords)}) {
    for (const std::string_view keyword : keywords) {
      EXPECT_FALSE(isValidCIdentifier(keyword)) << keyword;
    }
  }
}

// An array with one of these names would clash with the type of the same name wherever the record
// declaration is in scope.
TEST(IsValidCIdentifier, RefusesTheNamesOfTheRecordDeclaration) {
  for (const std::string_view name : {"INTEL_HEX_RECORD", "PINTEL_HEX_RECORD", "UInt8", "UInt32"}) {
    EXPECT_FALSE(isValidCIdentifier(name)) << name;
  }
  // Near names are ordinary identifiers.
  for (const std::string_view name : {"INTEL_HEX_RECORDS", "intel_hex_record", "UInt16", "While"}) {
    // Names are compared whole and by case, so one more letter or a capital is enough to pass.
    // UInt16 passes too: the record's fields use only UInt8 and UInt32.
    EXPECT_TRUE(isValidCIdentifier(name)) << name;
  }
}

}  // namespace
}  // namespace firmtab
