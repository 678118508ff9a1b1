// The address book against Active Directory (Samba's domain controller) as the README sets it
// up: LDAPS with the server named as on its certificate and the domain's CA trusted, a bind
// as user@domain, a deep search for people with a mailbox, and the shipped AD mapping. One
// domain controller serves every test of this program.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "command.h"
#include "samba_ad.h"
#include "tempdir.h"

namespace {
std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

class SambaAdClient : public testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    ad = SambaAd::Shared(why);
    if (!ad) GTEST_SKIP() << why;
    setenv("PXAB_PROFILE_DIR", (dir / "profiles").c_str(), 1);
    unsetenv("PXAB_PROFILE");
    std::ofstream(dir / "password") << SambaAd::kReaderPassword << "\n";
  }

  // Runs pxab with `args` (shell words) inside the domain's namespace; returns the status.
  int Run(const std::string& args) {
    return RunCaptured(dir.path(), ad->InNamespace("LC_ALL=C.UTF-8 " + std::string(PX_PXAB) + " " + args), out, err);
  }

  // The settings the README gives for Active Directory.
  void MakeProfile(const std::string& name, const std::string& more = "") {
    const std::string settings =
        std::string(" --set ServerName=") + SambaAd::kHost + " --set UseSSL=true --set DeepSearch=true" +
        " --set SearchDN=" + SambaAd::kBaseDN + " --set 'SearchString=" + SambaAd::kPeopleFilter + "'" +
        " --set Authenticate=true --set BindDN=" + SambaAd::kReader + " --password-file " +
        (dir / "password").string() + " --set SchemaMapping=@" + PX_SOURCE_DIR +
        "/src/resources/mappings/active-directory.pxm --set CacheFileName=" + (dir / (name + ".pxb")).string();
    ASSERT_EQ(Run("profile create " + name + settings + more), 0) << err;
  }

  SambaAd* ad = nullptr;
  TempDir dir;
  std::string out, err;
};

TEST_F(SambaAdClient, ListsSearchesResolvesAndShowsThePeopleOfTheDomain) {
  MakeProfile("ad");
  ASSERT_EQ(Run("list --profile ad"), 0) << err;
  // Every person with a mailbox, and nothing else (no administrator, reader or account without mail).
  EXPECT_EQ(Lines(out).size(), static_cast<std::size_t>(SambaAd::kUsers));
  EXPECT_EQ(Count(out,
                  "\"PR_DISPLAY_NAME\": \"J\xC3\xBCrgen M\xC3\xBC"
                  "ller"),
            SambaAd::kUsers / 10u);
  EXPECT_EQ(out.find("Administrator"), std::string::npos);

  // Typed in small letters beyond ASCII, as a user types a name.
  ASSERT_EQ(Run("search --profile ad '\xC3\xB8"
                "deg\xC3\xA5rd'"),
            0)
      << err;
  EXPECT_EQ(Lines(out).size(), SambaAd::kUsers / 10u) << out.substr(0, 500);
  EXPECT_NE(out.find("Zo\xC3\xAB \xC3\x98"
                     "deg\xC3\xA5rd10005"),
            std::string::npos)
      << out.substr(0, 500);

  const std::string someone = "j\xC3\xBCrgen m\xC3\xBCller10010";
  ASSERT_EQ(Run("resolve --profile ad '" + someone + "'"), 0) << err << out;
  EXPECT_NE(out.find("\"status\": \"resolved\""), std::string::npos) << out;
  EXPECT_NE(out.find(SambaAd::Mail(10)), std::string::npos) << out;

  // Company and Department come through the AD mapping's company and department.
  ASSERT_EQ(Run("details --profile ad '" + someone + "'"), 0) << err;
  EXPECT_NE(out.find(SambaAd::kCompany), std::string::npos) << out;
  EXPECT_NE(out.find(SambaAd::Department(10)), std::string::npos) << out;
  EXPECT_NE(out.find("J\xC3\xBCrgen M\xC3\xBCller10010"), std::string::npos) << out;
}

TEST_F(SambaAdClient, CheckPassesEveryStepWithTheReadmeSettings) {
  MakeProfile("ad");
  ASSERT_EQ(Run("check --profile ad"), 0) << out << err;
  EXPECT_EQ(out.find("FAIL"), std::string::npos) << out;
  for (const char* line :
       {"ok    TLS certificate name:", "ok    TLS issuer:", "ok    bind: bound as 'reader@example.test'",
        "ok    paging: the server pages", "finds 2,500 entries, in pages",
        "ok    mapping: Company: 2,500 of 2,500 entries carry 'company'",
        "ok    mapping: Department: 2,500 of 2,500 entries carry 'department'"})
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
}

TEST_F(SambaAdClient, CheckSaysThatTheBindNeedsTls) {
  // Plain LDAP on 389: the domain refuses a simple bind without transport encryption.
  MakeProfile("plain", " --set UseSSL=false");
  ASSERT_EQ(Run("check --profile plain"), 1) << out << err;
  EXPECT_NE(out.find("ok    TCP connect: dc1.example.test port 389"), std::string::npos) << out;
  EXPECT_NE(out.find("FAIL  bind: the server refuses this bind without a secure connection as 'reader@example.test' "
                     "(0x8): BindSimple: Transport encryption required.\n      The server requires a secure "
                     "connection for this bind: set UseSSL to true.\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("search:"), std::string::npos) << out;
}
}  // namespace
