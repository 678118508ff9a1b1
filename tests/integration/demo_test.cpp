// scripts/demo against this build, so that the README's main command cannot rot.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

TEST(Demo, RunsAndShowsTheAddressBookAtWork) {
  // The binary directory is single-quoted so a path with spaces survives the shell, and 2>&1 sends
  // stderr into the pipe so a failure report shows both streams.
  const std::string command = std::string(PX_SOURCE_DIR) + "/scripts/demo --no-build '" + PX_BINARY_DIR + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[4096];
  // Reads until fread returns 0, at end of output or on error, and appends exactly `got` bytes
  // each time.
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, got);
  const int status = pclose(pipe);
  // pclose gives the wait status, so WIFEXITED rules out death by a signal before WEXITSTATUS is
  // read.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  // Each fragment only needs to appear somewhere in the output; literals split right after a hex
  // escape keep the following letters from being read as more hex digits.
  for (const char* shown : {"\"DisplayName\": \"Example Staff\"", "... 34 people in all",
                            "\"PR_DISPLAY_NAME\": \"Ines Schr\xC3\xB6"
                            "der\"",
                            "{\"name\": \"nuno\", \"status\": \"resolved\"",
                            "\"prepared\": {\"PR_DISPLAY_NAME\": \"Nuno Sim\xC3\xB5"
                            "es\"",
                            "\"candidates\": [{\"PR_DISPLAY_NAME\": \"Bernd Fischer\", \"PR_EMAIL_ADDRESS\": \"\", "
                            "\"PR_ENTRYID\": \"",
                            "{\"PR_DISPLAY_NAME\": \"Ines Schr\xC3\xB6"
                            "der\", \"PR_EMAIL_ADDRESS\": \"ines.schroeder@example.com\", \"PR_ENTRYID\": \"",
                            "{\"name\": \"zebra\", \"status\": \"unresolved\"}", "Job Title:       Project Manager",
                            "\"PR_PROVIDER_DLL_NAME\": \"pxbl.dll\"", "34 people from the cache file, as online",
                            "working offline was declined", "(exit status 3)", "== Shown:"})
    EXPECT_NE(output.find(shown), std::string::npos) << shown << "\n" << output;
}
