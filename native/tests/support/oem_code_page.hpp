#pragma once

// Windows: the ctest entries that run a suite on a system of one language (the *.ChineseSystem
// ones) name the OEM code page that system has in QN_TEST_OEM_CODE_PAGE (936: Simplified
// Chinese), so that a test fails on another system rather than passes without its language.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/env.hpp"

namespace qn::test {

// Fails the running test when the system lacks the code page its entry names; from a fixture's
// SetUp, the test body is then not run.
inline void assert_required_oem_code_page() {
  if (const auto required = platform::env_var_text("QN_TEST_OEM_CODE_PAGE")) {
    ASSERT_EQ(std::to_string(GetOEMCP()), *required) << "not the system this entry needs";
  }
}

// The fixture of a suite whose entries may name the system they need.
class RequiredOemCodePage : public ::testing::Test {
 protected:
  void SetUp() override { assert_required_oem_code_page(); }
};

}  // namespace qn::test
