// pxab's client core: how property values are shown, and how profile settings and options are
// read from the command line.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "client_args.h"
#include "jsonline.h"
#include "mapitags.h"
#include "profile_fields.h"
#include "properties.h"
#include "tempdir.h"

namespace {
// Zero-initialises the whole value and sets only the tag, so every union member not assigned below
// starts at zero.
SPropValue Value(ULONG tag) {
  SPropValue v{};
  v.ulPropTag = tag;
  return v;
}
}  // namespace

// JsonProps renders each property as an object with one member. Known tags use their PR_ name, and
// others use the tag as 0x plus eight uppercase hex digits; e.g. PROP_TAG(PT_LONG, 0x7777) gives
// "0x77770003". The value's form follows the tag's type.
TEST(PxabProperties, NamesTagsAndShowsEachTypeAsJson) {
  BYTE bytes[] = {0x01, 0xAB, 0xFF};
  GUID guid{};
  std::memset(&guid, 0x11, sizeof guid);
  LPSTR texts[] = {const_cast<LPSTR>("a"), const_cast<LPSTR>("b\"")};
  WCHAR wide[] = u"M\u00fcller";
  struct Case {
    SPropValue value;
    std::string json;
  };
  std::vector<Case> cases;
  SPropValue v = Value(PR_DISPLAY_NAME);
  v.Value.lpszA = const_cast<LPSTR>("J\xC3\xBCrgen \xFF");
  cases.push_back({v, "{\"PR_DISPLAY_NAME\": \"J\xC3\xBCrgen \\udcff\"}"});
  // The name comes from the property id alone, so an error value for id 0x3003 still carries a
  // name. Its value is an object holding the code in hex.
  v = Value(PROP_TAG(PT_ERROR, 0x3003));
  v.Value.err = static_cast<SCODE>(0x8004010F);
  cases.push_back({v, "{\"PR_EMAIL_ADDRESS\": {\"error\": \"0x8004010F\"}}"});
  v = Value(PROP_TAG(PT_STRING8, 0x6621));
  v.Value.lpszA = const_cast<LPSTR>("uid=x");
  cases.push_back({v, "{\"PR_LDAP_DN\": \"uid=x\"}"});
  v = Value(PROP_TAG(PT_LONG, 0x7777));
  v.Value.l = -5;
  cases.push_back({v, "{\"0x77770003\": -5}"});
  v = Value(PR_ENTRYID);
  v.Value.bin = SBinary{3, bytes};
  // Binary data becomes lowercase hex, two digits per byte.
  cases.push_back({v, "{\"PR_ENTRYID\": \"01abff\"}"});
  v = Value(PR_SEND_RICH_INFO);
  v.Value.b = 1;
  cases.push_back({v, "{\"PR_SEND_RICH_INFO\": true}"});
  v = Value(PROP_TAG(PT_I2, 0x7001));
  v.Value.i = -2;
  cases.push_back({v, "{\"0x70010002\": -2}"});
  v = Value(PR_CURRENT_VERSION);
  v.Value.li.QuadPart = 1234567890123LL;
  cases.push_back({v, "{\"PR_CURRENT_VERSION\": 1234567890123}"});
  v = Value(PROP_TAG(PT_CURRENCY, 0x7002));
  v.Value.cur.int64 = -123450;
  // Currency is an int64 in units of 1/10000, so -123450 prints as -12.345.
  cases.push_back({v, "{\"0x70020006\": -12.345}"});
  v = Value(PR_CREATION_TIME);
  // 2001-02-03T04:05:06Z in 100 ns since 1601.
  const unsigned long long ticks = (981173106ULL + 11644473600ULL) * 10000000ULL;
  // FILETIME keeps the low 32 bits first and the high 32 bits second; the value prints as ISO 8601
  // UTC.
  v.Value.ft = FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  cases.push_back({v, "{\"PR_CREATION_TIME\": \"2001-02-03T04:05:06Z\"}"});
  v = Value(PR_DETAILS_TABLE);
  // No value is set for this tag, and the expected output for it is null.
  cases.push_back({v, "{\"PR_DETAILS_TABLE\": null}"});
  v = Value(PROP_TAG(PT_MV_STRING8, 0x7003));
  v.Value.MVszA = SLPSTRArray{2, texts};
  // A multi-valued string becomes an array, with quotes inside its strings escaped.
  cases.push_back({v, "{\"0x7003101E\": [\"a\", \"b\\\"\"]}"});
  v = Value(PROP_TAG(PT_UNICODE, 0x7004));
  v.Value.lpszW = wide;
  // Wide text is converted to UTF-8.
  cases.push_back({v, "{\"0x7004001F\": \"M\xC3\xBCller\"}"});
  v = Value(PROP_TAG(PT_CLSID, 0x7005));
  v.Value.lpguid = &guid;
  // The 16 bytes of a CLSID print as 32 hex digits.
  cases.push_back({v, "{\"0x70050048\": \"11111111111111111111111111111111\"}"});
  for (const Case& c : cases) EXPECT_EQ(JsonProps(&c.value, 1), c.json);

  EXPECT_EQ(PropertyTag("PR_BUSINESS_TELEPHONE_NUMBER"), PR_BUSINESS_TELEPHONE_NUMBER);
  EXPECT_EQ(PropertyTag("0x6621001E"), PROP_TAG(PT_STRING8, 0x6621));
  // PropertyTag accepts a PR_ name or the hex form and returns 0 for a name it does not know.
  EXPECT_EQ(PropertyTag("PR_NOTHING"), 0u);
}

// Set parses FIELD=VALUE into a typed property value, and a later assignment to the same field
// replaces the earlier one. A value starting with '@' is read from the named file.
TEST(PxabProfileFields, ValidSettingsBecomeTypedValues) {
  TempDir dir;
  std::ofstream(dir / "mapping.pxm") << "Last Name=sn\r\n";
  std::ofstream(dir / "password") << "s3cret\r\nsecond line\n";
  ProfileValues values;
  std::string error;
  for (const std::string& assignment :
       std::vector<std::string>{"ServerName=ldap.example.com:1389", "UseSSL=true", "UseVersion3=false", "Port=636",
                                "TimeOut=15", "ShowNamesBy=last", "SearchString=(&(a=b)(c=d))",
                                "SchemaMapping=@" + (dir / "mapping.pxm").string(), "DisplayName=", "ServerName=other"})
    ASSERT_TRUE(values.Set(assignment, error)) << assignment << ": " << error;
  ASSERT_TRUE(values.SetPasswordFromFile((dir / "password").string(), error)) << error;
  // DefaultMapping adds the default mapping only when none was set; on a fresh set it adds the
  // single value checked below.
  values.DefaultMapping();  // a mapping was given: kept
  std::map<ULONG, const SPropValue*> byTag;
  for (const SPropValue& v : values.Values()) byTag[v.ulPropTag] = &v;
  // Nine distinct fields plus the password make ten values.
  ASSERT_EQ(values.Values().size(), 10u);  // ServerName replaced, not added twice
  EXPECT_STREQ(byTag.at(PROP_TAG(PT_STRING8, 0x6602))->Value.lpszA, "other");
  EXPECT_EQ(byTag.at(PROP_TAG(PT_BOOLEAN, 0x67F1))->Value.b, 1);
  EXPECT_EQ(byTag.at(PROP_TAG(PT_BOOLEAN, 0x6613))->Value.b, 0);
  EXPECT_EQ(byTag.at(PROP_TAG(PT_LONG, 0x6603))->Value.l, 636);
  EXPECT_EQ(byTag.at(PROP_TAG(PT_LONG, 0x6607))->Value.l, 15);
  EXPECT_EQ(byTag.at(PROP_TAG(PT_LONG, 0x6601))->Value.l, 1);
  // A mapping read from a file keeps its whole text, line endings included.
  EXPECT_STREQ(byTag.at(PROP_TAG(PT_STRING8, 0x6611))->Value.lpszA, "Last Name=sn\r\n");
  EXPECT_STREQ(byTag.at(PR_DISPLAY_NAME)->Value.lpszA, "");
  // The password file gives only its first line, without the CR.
  EXPECT_STREQ(byTag.at(PROP_TAG(PT_STRING8, 0x67F3))->Value.lpszA, "s3cret");

  ProfileValues fresh;
  fresh.DefaultMapping();
  ASSERT_EQ(fresh.Values().size(), 1u);
  EXPECT_STREQ(fresh.Values()[0].Value.lpszA, kDialogDefaultMapping);
}

// Each refused assignment leaves no value and gives an error naming the field, quoted when the
// name is unknown. A boolean takes only "true" or "false", and a Password assignment is refused
// outright.
TEST(PxabProfileFields, BadSettingsNameTheField) {
  struct Case {
    const char* assignment;
    const char* mentions;
  };
  for (const Case& c :
       {Case{"Bogus=1", "'Bogus'"}, Case{"UseSSL=yes", "UseSSL"}, Case{"Port=0", "Port"}, Case{"Port=70000", "Port"},
        Case{"TimeOut=-1", "TimeOut"}, Case{"TimeOut=ten", "TimeOut"}, Case{"ShowNamesBy=3", "ShowNamesBy"},
        Case{"Password=x", "Password"}, Case{"ReservedId=00", "'ReservedId'"}, Case{"ServerName", "FIELD=VALUE"},
        Case{"SchemaMapping=@/nonexistent/file", "SchemaMapping"}}) {
    ProfileValues values;
    std::string error;
    EXPECT_FALSE(values.Set(c.assignment, error)) << c.assignment;
    EXPECT_NE(error.find(c.mentions), std::string::npos) << c.assignment << ": " << error;
    EXPECT_TRUE(values.Values().empty());
  }
}

// Options and words may be mixed; "--" ends the options, so later arguments are words even when
// they begin with "--". The second argument declares extra options, and --prepare, declared with
// false, takes no value.
TEST(PxabClientArgs, OptionsStandBeforeOrAfterTheNames) {
  setenv("PXAB_PROFILE", "from-env", 1);
  ClientArgs parsed;
  std::string error;
  ASSERT_TRUE(ParseClientArgs({"john", "--prepare", "--profile", "work", "anna", "--offline=no", "--", "--odd"},
                              {{"--prepare", false}}, parsed, error))
      << error;
  EXPECT_EQ(parsed.profile, "work");
  EXPECT_EQ(parsed.offline, OfflineAnswer::No);
  EXPECT_TRUE(parsed.Has("--prepare"));
  EXPECT_EQ(parsed.words, (std::vector<std::string>{"john", "anna", "--odd"}));

  // The profile comes from --profile first, then PXAB_PROFILE, then "default".
  ClientArgs fromEnvironment;
  ASSERT_TRUE(ParseClientArgs({}, {}, fromEnvironment, error));
  EXPECT_EQ(fromEnvironment.profile, "from-env");
  unsetenv("PXAB_PROFILE");
  ClientArgs byDefault;
  ASSERT_TRUE(ParseClientArgs({}, {}, byDefault, error));
  EXPECT_EQ(byDefault.profile, "default");

  for (const std::vector<std::string>& bad :
       std::vector<std::vector<std::string>>{{"--offline=maybe"}, {"--profile"}, {"--unknown"}, {"--prepare=1"}}) {
    ClientArgs p;
    EXPECT_FALSE(ParseClientArgs(bad, {{"--prepare", false}}, p, error)) << bad[0];
  }
}

// A duration is digits with an optional lowercase s, m, h or d, and takes no sign, space, fraction
// or other unit. The largest accepted, 999999999d, is 86399999913600 seconds, well inside long
// long.
TEST(PxabClientArgs, DurationsCountInSecondsMinutesHoursAndDays) {
  struct Case {
    const char* text;
    std::optional<long long> seconds;  // none: refused
  };
  const Case cases[] = {
      {"90", 90},
      {"90s", 90},
      {"10m", 600},
      {"1h", 3600},
      {"1d", 86400},
      {"7d", 604800},
      {"0", 0},
      {"999999999d", 999999999LL * 86400},
      {"", std::nullopt},
      {"-5", std::nullopt},
      {"-1d", std::nullopt},
      {"+5", std::nullopt},
      {"5y", std::nullopt},
      {"5S", std::nullopt},
      {"10ms", std::nullopt},
      {"1.5h", std::nullopt},
      {"5 m", std::nullopt},
      {" 5", std::nullopt},
      {"d", std::nullopt},
      // Ten digits or more are refused: a count of days that would overflow never gets in.
      {"1000000000", std::nullopt},
      {"99999999999999999999d", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("'") + c.text + "'");
    long long seconds = -1;
    EXPECT_EQ(ParseDuration(c.text, seconds), c.seconds.has_value());
    if (c.seconds) {
      EXPECT_EQ(seconds, *c.seconds);
    }
    // The option and the environment take the same durations.
    ClientArgs parsed;
    std::string error;
    // --max-age takes the same syntax, and a refused value gives an error naming the option.
    EXPECT_EQ(ParseClientArgs({std::string("--max-age=") + c.text}, {}, parsed, error), c.seconds.has_value());
    if (c.seconds) {
      EXPECT_EQ(parsed.maxAge, c.seconds);
    } else {
      EXPECT_NE(error.find("--max-age"), std::string::npos) << error;
    }
    setenv("PXAB_MAX_AGE", c.text, 1);
    ClientArgs fromEnvironment;
    // An empty variable is no duration at all: the cache file is not asked.
    const bool expected = c.seconds.has_value() || !*c.text;
    EXPECT_EQ(ParseClientArgs({}, {}, fromEnvironment, error), expected);
    EXPECT_EQ(fromEnvironment.maxAge, c.seconds);
    unsetenv("PXAB_MAX_AGE");
  }
}

// Bytes that are not UTF-8 (overlong forms among them) are escaped one by one, never passed
// through as text a JSON reader would take for a character; and they read back byte for byte.
TEST(PxabJson, BytesThatAreNotUtf8AreEscapedOneByOne) {
  struct Case {
    std::string bytes, json;
  };
  const std::vector<Case> cases = {
      {"\xC0\xAF", "\"\\udcc0\\udcaf\""},                                            // "/" written in two bytes
      {"\xC1\xBF", "\"\\udcc1\\udcbf\""},                                            // the other overlong lead byte
      {"a\xC0\x80z", "\"a\\udcc0\\udc80z\""},                                        // an overlong NUL
      {"\xE0\x80\xAF", "\"\\udce0\\udc80\\udcaf\""},                                 // overlong in three bytes
      {"\xF0\x80\x80\xAF", "\"\\udcf0\\udc80\\udc80\\udcaf\""},                      // and in four
      {"\xED\xA0\x80", "\"\\udced\\udca0\\udc80\""},                                 // a surrogate
      {"\xF4\x90\x80\x80", "\"\\udcf4\\udc90\\udc80\\udc80\""},                      // beyond U+10FFFF
      {"\xC3", "\"\\udcc3\""},                                                       // cut short
      {"\xC2\x80\xC3\xBC\xF0\x9F\x98\x80", "\"\xC2\x80\xC3\xBC\xF0\x9F\x98\x80\""},  // valid, kept
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(JsonString(c.bytes), c.json);
    JsonMembers members;
    std::string error;
    ASSERT_TRUE(ParseJsonObject("{\"v\": " + JsonString(c.bytes) + "}", members, error)) << error;
    ASSERT_EQ(members.size(), 1u);
    EXPECT_EQ(members[0].second, c.bytes);
  }
}
