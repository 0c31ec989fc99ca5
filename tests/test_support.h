// Helpers shared by the engine tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "HtmlUnit.h"

// Runs a test under one code page and leaves the set empty afterwards.
class CodePage {
 public:
  explicit CodePage(const char* name) { EXPECT_TRUE(SetLeadByteSetByName(name)); }
  ~CodePage() { SetLeadByteSetByName("none"); }
};

// Bytes written as a C string with \x escapes; std::string keeps the NULs of
// an explicit length.
inline AnsiText Bytes(const char* s, std::size_t n) { return AnsiText(s, n); }
