// The shell completions as bash runs them: commands, options, formats and profile names come
// from pxab itself. (zsh's completion is checked for its syntax: driving zsh's completion
// system needs a terminal.)
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tempdir.h"

namespace {
// This runs `command` through popen and collects all of its standard output in 4096-byte reads.
// `status` becomes the exit code, or -1 if the command did not exit normally. If popen fails, the
// function returns an empty string and leaves `status` as the caller set it.
std::string Capture(const std::string& command, int& status) {
  std::string out;
  std::FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  const int raw = pclose(pipe);
  status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return out;
}
}  // namespace

TEST(PxabCompletion, BashCompletesCommandsOptionsAndProfiles) {
  TempDir dir;
  const std::string pxab = PX_PXAB;
  // `bin` is the folder that holds pxab. It goes first on PATH so the completion script's own
  // calls to pxab run this build.
  const std::string bin = pxab.substr(0, pxab.rfind('/'));
  // PXAB_PROFILE_DIR points at the test's empty folder, so the profile names offered come only
  // from "work" and "home", made just below.
  const std::string environment =
      "PATH='" + bin + "':\"$PATH\" PXAB_PROFILE_DIR='" + (dir / "profiles").string() + "' ";
  int status = -1;
  for (const char* name : {"work", "home"}) {
    Capture(environment + pxab + " profile create " + name + " --set ServerName=127.0.0.1 2>&1", status);
    ASSERT_EQ(status, 0) << name;
  }
  struct Case {
    const char* words;  // the command line so far, the last word being completed
    const char* expected;
  };
  const Case cases[] = {
      {"pxab qu", "query"},
      {"pxab help exp", "export"},
      {"pxab query --for", "--format"},
      {"pxab query --format ''", "mutt aerc json table tsv vcard"},
      {"pxab list --format t", "table tsv"},
      {"pxab search --profile ''", "home work"},
      {"pxab list --offline = y", "yes"},
      {"pxab profile ''", "create configure show list delete"},
      {"pxab profile show w", "work"},
      {"pxab resolve --pr", "--prepare --profile"},
  };
  for (const Case& c : cases) {
    // COMP_WORDS is built from the words. COMP_CWORD is set to the last index, so the last word is
    // the one being completed, and a '' word means completing an empty word. COMPREPLY is printed
    // space-joined on one line, for example "home work".
    const std::string script = "source '" PX_SOURCE_DIR "/packaging/completions/pxab.bash'; COMP_WORDS=(" +
                               std::string(c.words) +
                               "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _pxab; echo \"${COMPREPLY[*]}\"";
    const std::string out = Capture(
        environment + "bash -c '" +
            [&] {
              std::string quoted;
              // The script is passed inside a single-quoted `bash -c` argument. Each ' in it
              // therefore becomes '\'' (close the quote, an escaped quote, reopen) so the shell
              // rebuilds the script unchanged.
              for (const char ch : script) quoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
              return quoted;
            }() +
            "'",
        status);
    EXPECT_EQ(status, 0) << c.words;
    EXPECT_EQ(out, std::string(c.expected) + "\n") << c.words;
  }
  // zsh -n only parses the zsh completion file, and a status of 0 means it has no syntax errors.
  Capture("zsh -n '" PX_SOURCE_DIR "/packaging/completions/_pxab' 2>&1", status);
  EXPECT_EQ(status, 0);
}
