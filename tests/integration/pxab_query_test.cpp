// pxab for mail clients and people at a terminal, run as the program against slapd: the
// address query in the lines mutt and aerc read, the table and tab-separated output, vCards,
// and ambiguous names with what tells the candidates apart.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "command.h"
#include "pxab_fixture.h"
#include "silentserver.h"
#include "slapd.h"
#include "tempdir.h"

namespace {
constexpr const char* kPeople =
    "dn: ou=people,dc=example,dc=com\nobjectClass: organizationalUnit\nou: people\n\n"
    "dn: uid=anna,ou=people,dc=example,dc=com\nobjectClass: inetOrgPerson\nuid: anna\n"
    "cn: Anna M\xC3\xBCller\ngivenName: Anna\nsn: M\xC3\xBCller\nmail: anna.smith.2197@example.com\ntitle: Engineer\n"
    "o: Example Corp\ntelephoneNumber: +49 30 1001\n\n"
    "dn: uid=john,ou=people,dc=example,dc=com\nobjectClass: inetOrgPerson\nuid: john\n"
    "cn: John Smith\ngivenName: John\nsn: Smith\nmail: john@example.com\nou: Sales\n\n"
    "dn: uid=ann2,ou=people,dc=example,dc=com\nobjectClass: inetOrgPerson\nuid: ann2\n"
    "cn: Ann Smithers\ngivenName: Ann\nsn: Smithers\nmail: ann@example.com\n"
    "title: Head of Research, Development; and Sales\n\n"
    "dn: uid=bert,ou=people,dc=example,dc=com\nobjectClass: inetOrgPerson\nuid: bert\n"
    "cn: Bert Smithson\ngivenName: Bert\nsn: Smithson\n\n";

}  // namespace

class PxabQuery : public PxabTest {
 protected:
  static void SetUpTestSuite() { StartServer({.ldif = kPeople}); }
  void SetUp() override {
    PxabTest::SetUp();
    unsetenv("PXAB_MAX_AGE");
    unsetenv("PXBL_CACHE_MAX_AGE");
    unsetenv("COLUMNS");
    unsetenv("LANGUAGE");
    ASSERT_EQ(Run("profile create default --set ServerName=" + server->HostPort() +
                  " --set SearchDN=ou=people,dc=example,dc=com --set 'SearchString=(objectClass=inetOrgPerson)'"
                  " --set CacheFileName=" +
                  (dir / "people.pxb").string()),
              0)
        << err;
  }
};

// What mutt, neomutt and aerc read: the display name or the e-mail address matches, in any
// case; people without an address are no answer for a mail client.
TEST_F(PxabQuery, AnswersMailClientsAddressQueries) {
  struct Case {
    std::string args;
    int status;
    std::string out;
  };
  const Case cases[] = {
      {"query smi", 0,
       "pxab: 3 entries matching smi\n"
       "ann@example.com\tAnn Smithers\tHead of Research, Development; and Sales\n"
       "anna.smith.2197@example.com\tAnna M\xC3\xBCller\tEngineer, Example Corp\n"
       "john@example.com\tJohn Smith\tSales\n"},
      {"query ANNA.SMITH --format=mutt", 0,
       "pxab: 1 entry matching ANNA.SMITH\nanna.smith.2197@example.com\tAnna M\xC3\xBCller\tEngineer, Example Corp\n"},
      {"query m\xC3\xBCller --format aerc", 0, "anna.smith.2197@example.com\tAnna M\xC3\xBCller\n"},
      {"query smi --format aerc", 0,
       "ann@example.com\tAnn Smithers\nanna.smith.2197@example.com\tAnna M\xC3\xBCller\njohn@example.com\tJohn "
       "Smith\n"},
      {"query smithson", 1, "pxab: 0 entries matching smithson\n"},
      {"query zebra --format aerc", 1, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c.args), c.status) << c.args << "\n" << err;
    EXPECT_EQ(out, c.out) << c.args;
  }
  EXPECT_EQ(Run("query"), 2);
  EXPECT_EQ(Run("query a b"), 2);
  EXPECT_EQ(Run("query a --format xml"), 2);
  EXPECT_NE(err.find("mutt|aerc|json|table|tsv|vcard"), std::string::npos) << err;
}

// A table for people and tab-separated values for scripts; JSON stays the default in a pipe.
TEST_F(PxabQuery, PrintsTablesAndTabSeparatedValues) {
  ASSERT_EQ(Run("list --format table"), 0) << err;
  std::vector<std::string> lines = Lines(out);
  ASSERT_EQ(lines.size(), 5u) << out;
  EXPECT_EQ(lines[0], "Name           E-mail");
  EXPECT_EQ(lines[1], "Ann Smithers   ann@example.com");
  EXPECT_EQ(lines[2], "Anna M\xC3\xBCller    anna.smith.2197@example.com");
  EXPECT_EQ(lines[4], "John Smith     john@example.com");

  // Cut to the terminal's width.
  setenv("COLUMNS", "20", 1);
  ASSERT_EQ(Run("search smi --format table"), 0) << err;
  EXPECT_EQ(Lines(out)[1], "Ann Smithers   ann@e");

  unsetenv("COLUMNS");
  ASSERT_EQ(Run("search smith --format=tsv"), 0) << err;
  lines = Lines(out);
  ASSERT_EQ(lines.size(), 4u) << out;
  EXPECT_EQ(lines[0], "Name\tE-mail\tEntry ID");
  EXPECT_EQ(lines[3].rfind("John Smith\tjohn@example.com\t", 0), 0u) << lines[3];

  ASSERT_EQ(Run("query smi --format tsv"), 0) << err;
  EXPECT_EQ(Lines(out)[1].rfind("Ann Smithers\tann@example.com\tHead of Research, Development; and Sales\t", 0), 0u)
      << out;

  ASSERT_EQ(Run("show john --format table"), 0) << err;
  const std::size_t email = out.find("\nPR_EMAIL_ADDRESS  ");
  ASSERT_NE(email, std::string::npos) << out;
  EXPECT_EQ(out.find_first_not_of(' ', email + 17), out.find("john@example.com\n", email)) << out;
  ASSERT_EQ(Run("status --format table"), 0) << err;
  EXPECT_EQ(Lines(out)[0].rfind("Name", 0), 0u) << out;
  EXPECT_NE(out.find("Available"), std::string::npos) << out;
  ASSERT_EQ(Run("profile list --format tsv"), 0) << err;
  EXPECT_EQ(out, "Name\tDefault\ndefault\tfalse\n");

  ASSERT_EQ(Run("list"), 0) << err;
  EXPECT_EQ(out.rfind("{\"PR_DISPLAY_NAME\": \"Ann Smithers\"", 0), 0u) << out;
  EXPECT_EQ(Run("list --format vcard"), 2);
}

// Every candidate of an ambiguous name carries what tells it apart: its e-mail address and
// entry identifier, which `show --entryid` then opens.
TEST_F(PxabQuery, AmbiguousCandidatesCanBeToldApart) {
  EXPECT_EQ(Run("resolve smi"), 1) << err;
  const std::string line = out;
  EXPECT_EQ(line.rfind("{\"name\": \"smi\", \"status\": \"ambiguous\", \"candidates\": [{\"PR_DISPLAY_NAME\": "
                       "\"Ann Smithers\", \"PR_EMAIL_ADDRESS\": \"ann@example.com\", \"PR_ENTRYID\": \"",
                       0),
            0u)
      << line;
  const std::size_t john = line.find(
      "{\"PR_DISPLAY_NAME\": \"John Smith\", \"PR_EMAIL_ADDRESS\": "
      "\"john@example.com\", \"PR_ENTRYID\": \"");
  ASSERT_NE(john, std::string::npos) << line;
  const std::size_t idStart = line.find("\"PR_ENTRYID\": \"", john) + 15;
  const std::string id = line.substr(idStart, line.find('"', idStart) - idStart);
  ASSERT_EQ(Run("show --entryid " + id), 0) << err;
  EXPECT_NE(out.find("\"PR_DISPLAY_NAME\": \"John Smith\""), std::string::npos) << out;

  EXPECT_EQ(Run("resolve smi \"john s\" zebra --format table"), 1) << err;
  const std::vector<std::string> lines = Lines(out);
  ASSERT_EQ(lines.size(), 6u) << out;
  EXPECT_EQ(lines[0], "Typed   Status      Name           E-mail");
  EXPECT_EQ(lines[1], "smi     ambiguous   Ann Smithers   ann@example.com");
  EXPECT_EQ(lines[2], "smi     ambiguous   Bert Smithson");
  EXPECT_EQ(lines[4], "john s  resolved    John Smith     john@example.com");
  EXPECT_EQ(lines[5], "zebra   unresolved");
  EXPECT_EQ(Run("show smi --format tsv"), 1) << err;
  EXPECT_EQ(Lines(out).size(), 4u) << out;
}

// vCard 4.0 as RFC 6350 writes it: CRLF, escaped values, structured names and organisations.
TEST_F(PxabQuery, ExportsVcards) {
  ASSERT_EQ(Run("export ann"), 0) << err;
  EXPECT_EQ(out,
            "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Ann Smithers\r\nN:Smithers;Ann;;;\r\nEMAIL;TYPE=work:ann@example.com\r\n"
            "TITLE:Head of Research\\, Development\\; and Sales\r\nEND:VCARD\r\n"
            "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Anna M\xC3\xBCller\r\nN:M\xC3\xBCller;Anna;;;\r\n"
            "EMAIL;TYPE=work:anna.smith.2197@example.com\r\nORG:Example Corp\r\nTITLE:Engineer\r\n"
            "TEL;VALUE=text;TYPE=work,voice:+49 30 1001\r\nEND:VCARD\r\n");
  ASSERT_EQ(Run("export --format vcard"), 0) << err;
  std::size_t cards = 0;
  for (std::size_t at = out.find("BEGIN:VCARD"); at != std::string::npos; at = out.find("BEGIN:VCARD", at + 1)) ++cards;
  EXPECT_EQ(cards, 4u) << out;
  EXPECT_NE(out.find("FN:Bert Smithson\r\nN:Smithson;Bert;;;\r\nEND:VCARD\r\n"), std::string::npos) << out;
  EXPECT_EQ(Run("export zebra"), 1);
}

// With --max-age (or PXAB_MAX_AGE, or the address book's own PXBL_CACHE_MAX_AGE as any client
// may set it) a young cache file answers without the server, exactly as a logon that took that
// snapshot printed it; an old one, or none, and the logon goes to the server as always (and
// refreshes the file).
TEST_F(PxabQuery, AYoungCacheFileAnswersWithoutTheServer) {
  SlapdServer own({.ldif = kPeople});
  const std::filesystem::path cache = dir / "own.pxb";
  ASSERT_EQ(Run("profile create own --set ServerName=" + own.HostPort() +
                " --set SearchDN=ou=people,dc=example,dc=com --set CacheFileName=" + cache.string()),
            0)
      << err;
  // No cache file yet: the server answers.
  ASSERT_EQ(Run("list --profile own --max-age 1h"), 0) << err;
  const std::string list = out;
  ASSERT_EQ(Run("status --profile own"), 0) << err;
  // The status says how the snapshot was made: read whole then, taken from the cache file below.
  std::string status = out;
  const std::size_t whole = status.find("Available (whole)");
  ASSERT_NE(whole, std::string::npos) << status;
  status.replace(whole, std::strlen("Available (whole)"), "Available (from the cache)");
  ASSERT_EQ(Run("resolve --profile own smi --format tsv"), 1) << err;
  const std::string resolve = out;

  own.AddLdif(
      "dn: uid=zoe,ou=people,dc=example,dc=com\nobjectClass: inetOrgPerson\nuid: zoe\ncn: Zoe Smith\ngivenName: "
      "Zoe\nsn: Smith\n"
      "mail: zoe@example.com\n");
  struct Case {
    std::string args;
    const std::string& expected;
  };
  for (const Case& c :
       {Case{"list --profile own --max-age 1h", list}, Case{"status --profile own --max-age=10m", status},
        Case{"resolve --profile own smi --format tsv --max-age 1d", resolve}}) {
    Run(c.args);
    EXPECT_EQ(out, c.expected) << c.args;
    EXPECT_EQ(err, "") << c.args;
  }
  setenv("PXAB_MAX_AGE", "1h", 1);
  ASSERT_EQ(Run("list --profile own"), 0) << err;
  EXPECT_EQ(out, list);
  EXPECT_EQ(Run("query --profile own zoe"), 1) << err;
  unsetenv("PXAB_MAX_AGE");

  // Too old, or no maximum age: a logon, which sees the new person and refreshes the file.
  const auto old = std::filesystem::last_write_time(cache) - std::chrono::hours(2);
  std::filesystem::last_write_time(cache, old);
  ASSERT_EQ(Run("query --profile own zoe --max-age 1h"), 0) << err;
  EXPECT_EQ(out, "pxab: 1 entry matching zoe\nzoe@example.com\tZoe Smith\t\n");
  EXPECT_GT(std::filesystem::last_write_time(cache), old);
  ASSERT_EQ(Run("list --profile own"), 0) << err;
  EXPECT_NE(out, list);

  // A young file answers without a question and without even a connection: the server the
  // profile names now never hears from pxab.
  own.Stop();
  SilentServer silent;
  ASSERT_EQ(Run("profile configure own --set ServerName=" + silent.HostPort()), 0) << err;
  const std::string zoe = "pxab: 1 entry matching zoe\nzoe@example.com\tZoe Smith\t\n";
  ASSERT_EQ(Run("query --profile own zoe --max-age 1d"), 0) << err;
  EXPECT_EQ(out, zoe);
  EXPECT_EQ(err, "");
  setenv("PXBL_CACHE_MAX_AGE", "3600", 1);
  ASSERT_EQ(Run("query --profile own zoe"), 0) << err;
  EXPECT_EQ(out, zoe);
  EXPECT_EQ(err, "");
  unsetenv("PXBL_CACHE_MAX_AGE");

  // A damaged young file is read as working offline reads it, and says so in its own words;
  // it is neither replaced nor followed by a logon to the server.
  std::ofstream(cache, std::ios::binary | std::ios::trunc) << "not a cache file";
  EXPECT_EQ(Run("list --profile own --max-age 1h"), 3);
  EXPECT_NE(err.find("the cache file could not be read: No a LDAP cache file"), std::string::npos) << err;
  EXPECT_EQ(err.find("offline"), std::string::npos) << err;
  EXPECT_EQ(ReadAll(cache), "not a cache file");
  EXPECT_EQ(silent.Accepted(), 0);
  EXPECT_EQ(Run("list --profile own --max-age 1y"), 2);
  EXPECT_NE(err.find("--max-age"), std::string::npos) << err;
}

// neomutt in a terminal (tmux) with pxab as its query command: the query menu lists the people
// of the directory, and completing a typed name in the To: prompt offers them.
TEST_F(PxabQuery, NeomuttListsAndCompletesPeople) {
  if (std::system("command -v neomutt >/dev/null && command -v tmux >/dev/null") != 0)
    GTEST_SKIP() << "neomutt or tmux is not installed (scripts/bootstrap installs them)";
  const std::filesystem::path home = dir / "home";
  std::filesystem::create_directories(home);
  std::ofstream(home / "mbox").close();
  std::ofstream(home / "neomuttrc") << "set query_command = \"" << PX_PXAB << " query '%s'\"\n"
                                    << "set mbox_type = mbox\nset folder = " << home.string() << "\n"
                                    << "set spool_file = " << (home / "mbox").string() << "\n";
  const std::string tmux = "tmux -S '" + (dir / "tmux").string() + "'";
  const auto capture = [&] {
    out.clear();
    if (std::FILE* pane = popen((tmux + " capture-pane -p 2>/dev/null").c_str(), "r")) {
      char buffer[4096];
      for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pane)) > 0;) out.append(buffer, n);
      pclose(pane);
    }
    return out;
  };
  // Waits (boundedly: the machine may be busy) until the screen shows `text`.
  const auto shows = [&](const std::string& text) {
    for (int i = 0; i < 300; ++i) {
      if (capture().find(text) != std::string::npos) return true;
      usleep(100000);
    }
    return false;
  };
  ASSERT_EQ(std::system((tmux + " new-session -d -x 120 -y 30 \"env HOME='" + home.string() +
                         "' TERM=xterm PXAB_PROFILE_DIR='" + (dir / "profiles").string() + "' neomutt -n -F '" +
                         (home / "neomuttrc").string() + "' -f '" + (home / "mbox").string() + "'\"")
                            .c_str()),
            0);
  struct Session {
    std::string tmux;
    ~Session() { EXPECT_EQ(std::system((tmux + " kill-server 2>/dev/null").c_str()), 0); }
  } session{tmux};
  const auto keys = [&](const std::string& keys) {
    EXPECT_EQ(std::system((tmux + " send-keys " + keys).c_str()), 0) << keys;
  };
  ASSERT_TRUE(shows("q:Quit")) << out;
  keys("Q");
  ASSERT_TRUE(shows("Query")) << out;
  keys("smi Enter");
  ASSERT_TRUE(shows("<john@example.com>")) << out;
  EXPECT_NE(out.find("Ann Smithers"), std::string::npos) << out;
  EXPECT_NE(out.find("Engineer, Example Corp"), std::string::npos) << out;
  EXPECT_EQ(out.find("Bert Smithson"), std::string::npos) << out;  // no address to write to

  // Back to the index, a new message, and the To: prompt completed from the query.
  keys("q");
  ASSERT_TRUE(shows("q:Quit")) << out;
  keys("m");
  ASSERT_TRUE(shows("To:")) << out;
  keys("smith.2197 C-t");
  ASSERT_TRUE(shows("anna.smith.2197@example.com")) << out;
}

// A command that shows no window never loads Qt: the dialog and the Qt message boxes are
// libraries of their own, loaded when a window is shown.
TEST_F(PxabQuery, ACommandThatShowsNoWindowLoadsNoQt) {
  setenv("LD_DEBUG", "files", 1);
  const int status = Run("query smi --format mutt");
  unsetenv("LD_DEBUG");
  EXPECT_EQ(status, 0) << err;
  EXPECT_NE(err.find("libpxbl.so"), std::string::npos) << err;  // the provider was there
  EXPECT_EQ(err.find("libQt6"), std::string::npos) << err;
}

// pxab's own messages follow the user's language as the provider's do.
TEST_F(PxabQuery, SpeaksTheUsersLanguage) {
  setenv("LANGUAGE", "de", 1);
  EXPECT_EQ(Run("query smi --format mutt"), 0) << err;
  EXPECT_EQ(out.substr(0, out.find('\n')), "pxab: 3 Eintr\xC3\xA4ge passen zu smi");
  EXPECT_EQ(Run("list --profile nosuch"), 3);
  EXPECT_EQ(err.rfind("pxab list: Anmeldung am Profil \xE2\x80\x9Enosuch\xE2\x80\x9C nicht m\xC3\xB6glich: ", 0), 0u)
      << err;
  EXPECT_EQ(Run("list --bogus"), 2);
  EXPECT_EQ(err, "pxab list: unbekannte Option \xE2\x80\x9E--bogus\xE2\x80\x9C\n");
  unsetenv("LANGUAGE");
  EXPECT_EQ(Run("list --bogus"), 2);
  EXPECT_EQ(err, "pxab list: unknown option '--bogus'\n");
}

// A logon that takes long shows what it does on a terminal's standard error, and the line goes
// when the logon is done; without a terminal nothing is shown. (slapd stopped with SIGSTOP
// holds the logon for as long as the test needs.)
TEST_F(PxabQuery, ALongLogonShowsProgressOnATerminal) {
  if (std::system("command -v script >/dev/null") != 0) GTEST_SKIP() << "script(1) is not installed";
  SlapdServer own({.ldif = kPeople});
  ASSERT_EQ(Run("profile create slow --set ServerName=" + own.HostPort() +
                " --set SearchDN=ou=people,dc=example,dc=com --set CacheFileName=" + (dir / "slow.pxb").string()),
            0)
      << err;
  const pid_t slapd = own.Pid();
  ASSERT_GT(slapd, 0);
  const auto waitFor = [&](const std::filesystem::path& file, const std::string& text) {
    for (int i = 0; i < 1200; ++i) {
      if (ReadAll(file).find(text) != std::string::npos) return true;
      usleep(100000);
    }
    return false;
  };

  ASSERT_EQ(kill(slapd, SIGSTOP), 0);
  const std::filesystem::path screen = dir / "screen";
  ASSERT_EQ(std::system(("(script -qfec '" + std::string(PX_PXAB) + " list --profile slow --offline=no --format tsv' " +
                         "/dev/null; echo \"exit=$?\") >'" + screen.string() + "' 2>&1 </dev/null &")
                            .c_str()),
            0);
  const bool shown = waitFor(screen, "pxab list: logging on to the profile 'slow': ");
  kill(slapd, SIGCONT);
  ASSERT_TRUE(shown) << ReadAll(screen);
  ASSERT_TRUE(waitFor(screen, "exit=")) << ReadAll(screen);
  const std::string text = ReadAll(screen);
  EXPECT_NE(text.find("exit=0"), std::string::npos) << text;
  // The line is rubbed out before the table is written.
  EXPECT_LT(text.rfind("\r\033[K"), text.find("Name\tE-mail")) << text;
  EXPECT_NE(text.find("John Smith\tjohn@example.com"), std::string::npos) << text;

  // No terminal: no progress, however long the logon.
  ASSERT_EQ(kill(slapd, SIGSTOP), 0);
  std::thread resume([&] {
    usleep(2500000);
    kill(slapd, SIGCONT);
  });
  EXPECT_EQ(Run("list --profile slow --offline=no"), 0);
  resume.join();
  EXPECT_EQ(err, "");
}
