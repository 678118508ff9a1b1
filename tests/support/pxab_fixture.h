// Tests of pxab run as the program against a slapd of their own: one server for the suite,
// the profiles in a folder of each test, pxab run as a user types it, without a terminal.
//
//   class PxabQuery : public PxabTest {
//    protected:
//     static void SetUpTestSuite() { StartServer({.ldif = kPeople}); }
//   };
//   TEST_F(PxabQuery, Lists) { ASSERT_EQ(Run("list"), 0) << err; ... out ... }
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "slapd.h"
#include "tempdir.h"

class PxabTest : public testing::Test {
 protected:
  // Starts the suite's server; for SetUpTestSuite.
  static void StartServer(SlapdOptions options);
  static void TearDownTestSuite();
  // Profiles are kept in the test's folder, and no PXAB_PROFILE from outside chooses one.
  void SetUp() override;

  // Runs pxab with `args` (shell words), after `environment` (NAME=VALUE words) when given;
  // returns the exit status, with what pxab printed in `out` and `err`.
  int Run(const std::string& args, const std::string& environment = "");

  static std::unique_ptr<SlapdServer> server;
  TempDir dir;
  std::string out, err;
};
