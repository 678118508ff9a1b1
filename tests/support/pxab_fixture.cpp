/*
 * Keeps one slapd per suite in a static pointer and runs pxab through the shell inside each test's
 * temporary folder.
 */
#include "pxab_fixture.h"

#include <cstdlib>

#include "command.h"

std::unique_ptr<SlapdServer> PxabTest::server;

void PxabTest::StartServer(SlapdOptions options) { server = std::make_unique<SlapdServer>(std::move(options)); }

void PxabTest::TearDownTestSuite() { server.reset(); }

void PxabTest::SetUp() {
  setenv("PXAB_PROFILE_DIR", (dir / "profiles").c_str(), 1);
  unsetenv("PXAB_PROFILE");
}

int PxabTest::Run(const std::string& args, const std::string& environment) {
  // The env prefix appears only when assignments are given; args go to the shell unquoted.
  return RunCaptured(dir.path(),
                     (environment.empty() ? "" : "env " + environment + " ") + std::string(PX_PXAB) + " " + args, out,
                     err);
}
