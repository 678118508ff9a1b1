/*
 * Checks CLDAPProfileData, the profile record that BuildProps turns into 17 MAPI property values
 * and LoadProps fills back from such a list. Configured sets every field away from its default, so
 * a round trip shows each field separately. ExpectDefaults and ExpectSame compare the fields one
 * by one. Later tests swap the allocation routines through SetMemoryRoutines so that the n-th
 * allocation fails or returns null. BuildProps must then give a zero count, a null array and leave
 * no buffer outstanding; every test that swaps the routines puts the standard ones back.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/gunknown.h"
#include "config/ldapproviderdata.h"
#include "directory/ldapcon.h"
#include "mapicode.h"
#include "mapiptr.h"
#include "mapix.h"

namespace {

// The values a newly constructed record holds, which LoadProps also leaves in place when it finds
// no usable value for a field.
void ExpectDefaults(const CLDAPProfileData& data) {
  EXPECT_EQ(data.DisplayName, "");
  EXPECT_EQ(data.ShowNamesBy, 0);
  EXPECT_EQ(data.Comment, "");
  EXPECT_EQ(data.ServerName, "");
  EXPECT_EQ(data.Port, 389);
  EXPECT_FALSE(data.UseSSL);
  EXPECT_TRUE(data.UseVersion3);
  EXPECT_FALSE(data.DeepSearch);
  EXPECT_EQ(data.SearchDN, "");
  EXPECT_EQ(data.TimeOut, 60);
  EXPECT_EQ(data.SchemaMapping, "");
  EXPECT_EQ(data.CacheFileName, "");
  EXPECT_EQ(data.ReservedId, (std::array<BYTE, 16>{}));
  EXPECT_EQ(data.SearchString, "");
  EXPECT_FALSE(data.Authenticate);
  EXPECT_EQ(data.BindDN, "");
  EXPECT_EQ(data.Password, "");
}

// Every field away from its default.
CLDAPProfileData Configured() {
  CLDAPProfileData data;
  data.DisplayName = "Company directory";
  data.ShowNamesBy = 2;
  data.Comment = "line one\r\nline two";
  data.ServerName = "ldap1.example.org ldap2.example.org:1389";
  data.Port = 1389;
  data.UseSSL = true;
  data.UseVersion3 = false;
  data.DeepSearch = true;
  data.SearchDN = "ou=people,dc=example,dc=org";
  data.TimeOut = 5;
  data.SchemaMapping = "givenName=FirstName\nsn=LastName";
  data.CacheFileName = "/home/u/.cache/pernix/ab.cache";
  // Bytes 0xA0 to 0xAF, so each position of ReservedId differs from the default zeros and from its
  // neighbours.
  for (int i = 0; i < 16; ++i) data.ReservedId[i] = static_cast<BYTE>(0xA0 + i);
  data.SearchString = "(objectClass=inetOrgPerson)";
  data.Authenticate = true;
  data.BindDN = "cn=reader,dc=example,dc=org";
  // Contains bytes above 0x7F, to show such bytes survive the round trip unchanged.
  data.Password = "s3cr\xc3\xa9t";
  return data;
}

void ExpectSame(const CLDAPProfileData& a, const CLDAPProfileData& b) {
  EXPECT_EQ(a.DisplayName, b.DisplayName);
  EXPECT_EQ(a.ShowNamesBy, b.ShowNamesBy);
  EXPECT_EQ(a.Comment, b.Comment);
  EXPECT_EQ(a.ServerName, b.ServerName);
  EXPECT_EQ(a.Port, b.Port);
  EXPECT_EQ(a.UseSSL, b.UseSSL);
  EXPECT_EQ(a.UseVersion3, b.UseVersion3);
  EXPECT_EQ(a.DeepSearch, b.DeepSearch);
  EXPECT_EQ(a.SearchDN, b.SearchDN);
  EXPECT_EQ(a.TimeOut, b.TimeOut);
  EXPECT_EQ(a.SchemaMapping, b.SchemaMapping);
  EXPECT_EQ(a.CacheFileName, b.CacheFileName);
  EXPECT_EQ(a.ReservedId, b.ReservedId);
  EXPECT_EQ(a.SearchString, b.SearchString);
  EXPECT_EQ(a.Authenticate, b.Authenticate);
  EXPECT_EQ(a.BindDN, b.BindDN);
  EXPECT_EQ(a.Password, b.Password);
}

// Owns the array BuildProps returns; MapiBuffer frees it when Built is destroyed.
struct Built {
  ULONG count = 0;
  MapiBuffer<SPropValue> values;
};

Built Build(const CLDAPProfileData& data) {
  Built built;
  LPSPropValue values = nullptr;
  data.BuildProps(&built.count, &values);
  built.values.reset(values);
  return built;
}

// Each helper zero-fills a value and sets one union member; the tag's type need not match that
// member, which is how the wrong-type test builds its inputs.
SPropValue Long(ULONG tag, LONG l) {
  SPropValue v{};
  v.ulPropTag = tag;
  v.Value.l = l;
  return v;
}
SPropValue Text(ULONG tag, const char* s) {
  SPropValue v{};
  v.ulPropTag = tag;
  v.Value.lpszA = const_cast<char*>(s);
  return v;
}
SPropValue Flag(ULONG tag, unsigned short b) {
  SPropValue v{};
  v.ulPropTag = tag;
  v.Value.b = b;
  return v;
}
SPropValue Binary(ULONG tag, ULONG cb, BYTE* lpb) {
  SPropValue v{};
  v.ulPropTag = tag;
  v.Value.bin = SBinary{cb, lpb};
  return v;
}
// Keeps the property ID, switches the type to PT_ERROR and stores MAPI_E_NOT_FOUND, the form
// GetProps uses for a property that isn't set.
SPropValue Error(ULONG tag) {
  SPropValue v{};
  v.ulPropTag = CHANGE_PROP_TYPE(tag, PT_ERROR);
  v.Value.err = MAPI_E_NOT_FOUND;
  return v;
}

}  // namespace

TEST(ProfileData, PropertyListHasTheStoredTagsInOrder) {
  // The low 16 bits of each tag are the MAPI type (0x001E string, 0x0003 long, 0x000B boolean,
  // 0x0102 binary) and the high 16 bits the property ID.
  const ULONG expected[] = {0x3001001E, 0x66010003, 0x3004001E, 0x6602001E, 0x66030003, 0x67F1000B,
                            0x6613000B, 0x6614000B, 0x6605001E, 0x66070003, 0x6611001E, 0x66120102,
                            0x6616001E, 0x6617001E, 0x6604000B, 0x67F2001E, 0x67F3001E};
  LPSPropTagArray tags = ProfilePropTags();
  ASSERT_EQ(tags->cValues, 17u);
  for (ULONG i = 0; i < 17; ++i) EXPECT_EQ(tags->aulPropTag[i], expected[i]) << "position " << i;
}

TEST(ProfileData, NewRecordAndEmptySectionReadAsDefaults) {
  CLDAPProfileData fresh;
  ExpectDefaults(fresh);

  // What GetProps returns for a new section: an error value for each of the 17 tags.
  std::vector<SPropValue> missing;
  for (ULONG i = 0; i < PROFILE_PROP_COUNT; ++i) missing.push_back(Error(ProfilePropList.aulPropTag[i]));
  // Loading into a configured record, not a fresh one, shows LoadProps resets every field to its
  // default rather than keeping the old value when a tag has no usable value.
  CLDAPProfileData loaded = Configured();
  loaded.LoadProps(static_cast<ULONG>(missing.size()), missing.data());
  ExpectDefaults(loaded);

  CLDAPProfileData none = Configured();
  // A null array is read as no values at all, whatever count comes with it.
  none.LoadProps(5, nullptr);
  ExpectDefaults(none);
}

TEST(ProfileData, BuildThenLoadRoundTripsEveryField) {
  for (const CLDAPProfileData& original : {Configured(), CLDAPProfileData()}) {
    Built built = Build(original);
    ASSERT_EQ(built.count, 17u);
    ASSERT_TRUE(built.values);
    // BuildProps writes the values in the same order as ProfilePropList.
    for (ULONG i = 0; i < 17; ++i) EXPECT_EQ(built.values.get()[i].ulPropTag, ProfilePropList.aulPropTag[i]);
    CLDAPProfileData loaded;
    loaded.LoadProps(built.count, built.values.get());
    ExpectSame(loaded, original);
  }
}

TEST(ProfileData, BuildWritesEveryValueInItsStoredForm) {
  CLDAPProfileData data;  // defaults: empty strings are stored, not left out
  data.UseSSL = true;
  Built built = Build(data);
  ASSERT_EQ(built.count, 17u);
  for (ULONG i = 0; i < built.count; ++i) {
    const SPropValue& v = built.values.get()[i];
    switch (PROP_TYPE(v.ulPropTag)) {
      case PT_STRING8:
        ASSERT_NE(v.Value.lpszA, nullptr);
        EXPECT_STREQ(v.Value.lpszA, "");
        break;
      case PT_BOOLEAN: EXPECT_TRUE(v.Value.b == 0 || v.Value.b == 1); break;
      case PT_BINARY:
        EXPECT_EQ(v.Value.bin.cb, 16u);
        ASSERT_NE(v.Value.bin.lpb, nullptr);
        // The default ReservedId is written as sixteen zero bytes, not left out.
        EXPECT_EQ(std::vector<BYTE>(v.Value.bin.lpb, v.Value.bin.lpb + 16), std::vector<BYTE>(16, 0));
        break;
      case PT_LONG: break;
      default: ADD_FAILURE() << std::hex << v.ulPropTag;
    }
  }
  // Position 5 is the SSL flag (0x67F1000B in the tag list), position 4 the port (389 by default)
  // and position 9 the timeout (60 by default).
  EXPECT_EQ(built.values.get()[5].ulPropTag, PR_LDAP_USE_SSL);
  EXPECT_EQ(built.values.get()[5].Value.b, 1);
  EXPECT_EQ(built.values.get()[4].Value.l, 389);
  EXPECT_EQ(built.values.get()[9].Value.l, 60);
}

// The directory manager starts from the defaults the table names for it, and a new record from
// the record's: they differ in UseVersion3 alone.
TEST(ProfileData, ManagerAndRecordStartFromTheirDefaultsInTheTable) {
  // FindSetting looks up a setting's row in the shared table by tag. A constructor default that
  // drifts from managerDefault or byDefault in that table fails here.
  const LDAPListManager manager;
  const CLDAPProfileData record;
  struct Case {
    ULONG tag;
    LONG manager, record;
  };
  // The fields are LONG, so the boolean settings compare as 0 or 1 against the table.
  const Case cases[] = {
      {PR_LDAP_USE_SSL, manager.UseSSL, record.UseSSL},
      {PR_LDAP_VERSION3, manager.UseVersion3, record.UseVersion3},
      {PR_LDAP_DEEP_SEARCH, manager.DeepSearch, record.DeepSearch},
      {PR_LDAP_TIMEOUT, manager.TimeOut, record.TimeOut},
      {PR_LDAP_AUTHENTICATE, manager.Authenticate, record.Authenticate},
  };
  for (const Case& c : cases) {
    const ProfileSetting* setting = FindSetting(c.tag);
    ASSERT_NE(setting, nullptr) << std::hex << c.tag;
    EXPECT_EQ(c.manager, setting->managerDefault) << setting->name;
    EXPECT_EQ(c.record, setting->byDefault) << setting->name;
  }
  EXPECT_FALSE(manager.UseVersion3);
  EXPECT_TRUE(record.UseVersion3);
}

// Each tag has a known ID but a different type, plus one ID outside the list; none of them may
// change a field, so LoadProps matches the whole tag, type included.
TEST(ProfileData, WronglyTypedValuesKeepTheDefaults) {
  std::vector<SPropValue> values = {
      Long(CHANGE_PROP_TYPE(PR_DISPLAY_NAME, PT_LONG), 7),
      Text(CHANGE_PROP_TYPE(PR_LDAP_PORT, PT_STRING8), "636"),
      Long(CHANGE_PROP_TYPE(PR_LDAP_USE_SSL, PT_LONG), 1),
      Flag(CHANGE_PROP_TYPE(PR_LDAP_SHOW_NAMES_BY, PT_BOOLEAN), 1),
      Text(CHANGE_PROP_TYPE(PR_LDAP_PASSWORD, PT_UNICODE), "x"),
      Long(CHANGE_PROP_TYPE(PR_LDAP_RESERVED_ID, PT_LONG), 1),
      Text(PROP_TAG(PT_STRING8, 0x6618), "not ours"),
  };
  CLDAPProfileData data;
  data.LoadProps(static_cast<ULONG>(values.size()), values.data());
  ExpectDefaults(data);
}

TEST(ProfileData, LoadReadsFlagsNullStringsAndRepeatedTags) {
  std::vector<SPropValue> values = {
      Flag(PR_LDAP_USE_SSL, 2),            // any non-zero value is true
      Flag(PR_LDAP_VERSION3, 0),           //
      Text(PR_LDAP_SERVER_NAME, nullptr),  // a null string reads as empty
      Text(PR_DISPLAY_NAME, "first"),      //
      Text(PR_DISPLAY_NAME, "second"),     // the later value wins
      Long(PR_LDAP_TIMEOUT, -1),
  };
  CLDAPProfileData data;
  data.LoadProps(static_cast<ULONG>(values.size()), values.data());
  EXPECT_TRUE(data.UseSSL);
  EXPECT_FALSE(data.UseVersion3);
  EXPECT_EQ(data.ServerName, "");
  EXPECT_EQ(data.DisplayName, "second");
  // A timeout of -1 is kept as given; LoadProps applies no range check.
  EXPECT_EQ(data.TimeOut, -1);

  Built built = Build(data);
  ASSERT_EQ(built.count, 17u);
  // The flag loaded from 2 is written back as exactly 1.
  EXPECT_EQ(built.values.get()[5].Value.b, 1);  // written back as 1
}

TEST(ProfileData, ReservedIdOfAnyStoredLength) {
  struct Case {
    std::vector<BYTE> stored;
    std::vector<BYTE> read;
  };
  std::vector<BYTE> sixteen(16), twenty(20);
  for (int i = 0; i < 20; ++i) twenty[i] = static_cast<BYTE>(i + 1);
  for (int i = 0; i < 16; ++i) sixteen[i] = static_cast<BYTE>(0xF0 | i);
  // Twenty stored bytes 1 to 20 read as their first sixteen, 1 to 16; the rest is ignored.
  std::vector<BYTE> firstSixteen(twenty.begin(), twenty.begin() + 16);
  std::vector<BYTE> shortRead(16, 0);
  // Three stored bytes read as 9, 8, 7 followed by thirteen zeros.
  shortRead[0] = 9, shortRead[1] = 8, shortRead[2] = 7;
  const Case cases[] = {
      {{}, std::vector<BYTE>(16, 0)},
      {sixteen, sixteen},
      {twenty, firstSixteen},
      {{9, 8, 7}, shortRead},  // shorter than 16: the rest stays zero, nothing past it is read
  };
  for (const Case& c : cases) {
    // An exactly sized heap copy, so that reading past it is caught by the sanitizer build.
    std::vector<BYTE> heap(c.stored);
    SPropValue value =
        Binary(PR_LDAP_RESERVED_ID, static_cast<ULONG>(heap.size()), heap.empty() ? nullptr : heap.data());
    CLDAPProfileData data;
    // The 0x55 filler shows LoadProps zeroes the positions the stored bytes don't cover: with
    // three stored bytes, positions 3 to 15 end up 0, not 0x55.
    data.ReservedId.fill(0x55);
    data.LoadProps(1, &value);
    EXPECT_EQ(std::vector<BYTE>(data.ReservedId.begin(), data.ReservedId.end()), c.read) << c.stored.size();
    Built built = Build(data);
    ASSERT_EQ(built.count, 17u);
    // Whatever length was stored, BuildProps writes exactly 16 bytes back.
    EXPECT_EQ(built.values.get()[11].Value.bin.cb, 16u);
  }
}

namespace {
// Allocation routines that fail from the n-th call on (counting both routines).
int allocationsLeft = 0;
// Both routines decrement the one shared allocationsLeft, so with a value of 2 the first two calls
// through either routine succeed and every later call fails.
SCODE STDMETHODCALLTYPE FailingAllocateBuffer(ULONG size, LPVOID* out) {
  if (allocationsLeft-- <= 0) {
    if (out) *out = nullptr;
    return MAPI_E_NOT_ENOUGH_MEMORY;
  }
  return MAPIAllocateBuffer(size, out);
}
SCODE STDMETHODCALLTYPE FailingAllocateMore(ULONG size, LPVOID object, LPVOID* out) {
  if (allocationsLeft-- <= 0) {
    if (out) *out = nullptr;
    return MAPI_E_NOT_ENOUGH_MEMORY;
  }
  return MAPIAllocateMore(size, object, out);
}

class FailingAllocation : public ::testing::Test {
 protected:
  void SetUp() override { SetMemoryRoutines(FailingAllocateBuffer, FailingAllocateMore, MAPIFreeBuffer); }
  void TearDown() override { SetMemoryRoutines(MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer); }
};
}  // namespace

TEST_F(FailingAllocation, BuildFreesEverythingAndReturnsNothing) {
  const CLDAPProfileData data = Configured();
  // One array, nine strings and the binary: eleven allocations; each one fails in turn.
  for (int succeeding = 0; succeeding < 11; ++succeeding) {
    const std::size_t before = MAPIOutstandingBuffers();
    // With succeeding = 0 the array itself fails; with 10 the array and nine strings succeed and
    // the binary fails.
    allocationsLeft = succeeding;
    ULONG count = 99;
    // The 99 and 0x1 sentinels show BuildProps overwrites both outputs on failure.
    LPSPropValue values = reinterpret_cast<LPSPropValue>(0x1);
    data.BuildProps(&count, &values);
    EXPECT_EQ(count, 0u) << succeeding;
    EXPECT_EQ(values, nullptr) << succeeding;
    // The outstanding-buffer count must return to its earlier value, so everything allocated
    // before the failure has to be freed.
    EXPECT_EQ(MAPIOutstandingBuffers(), before) << succeeding;
  }
  // With eleven allocations allowed the full build succeeds, which makes eleven the exact number
  // needed.
  allocationsLeft = 11;
  Built built = Build(data);
  EXPECT_EQ(built.count, 17u);
}

namespace {
// A routine that claims success but hands out nothing, as a broken host's might.
SCODE STDMETHODCALLTYPE NullAllocateBuffer(ULONG, LPVOID* out) {
  if (out) *out = nullptr;
  return S_OK;
}
}  // namespace

// A null for any of the three routines is refused, and the routines in use stay as they were; the
// last call sets the standard three again.
TEST(MemoryRoutines, NullRoutinesAreRefusedAndTheOnesInUseStay) {
  EXPECT_EQ(SetMemoryRoutines(nullptr, MAPIAllocateMore, MAPIFreeBuffer), MAPI_E_INVALID_PARAMETER);
  EXPECT_EQ(SetMemoryRoutines(MAPIAllocateBuffer, nullptr, MAPIFreeBuffer), MAPI_E_INVALID_PARAMETER);
  EXPECT_EQ(SetMemoryRoutines(MAPIAllocateBuffer, MAPIAllocateMore, nullptr), MAPI_E_INVALID_PARAMETER);
  EXPECT_EQ(pfnAllocateBuffer, &MAPIAllocateBuffer);
  EXPECT_EQ(pfnAllocateMore, &MAPIAllocateMore);
  EXPECT_EQ(pfnFreeBuffer, &MAPIFreeBuffer);
  EXPECT_EQ(SetMemoryRoutines(MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer), S_OK);
}

TEST(MemoryRoutines, BuildChecksTheBufferItWasGiven) {
  ASSERT_EQ(SetMemoryRoutines(NullAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer), S_OK);
  ULONG count = 99;
  LPSPropValue values = reinterpret_cast<LPSPropValue>(0x1);
  // The routine reports S_OK but returns no block, so BuildProps has to check the pointer as well
  // as the result code.
  Configured().BuildProps(&count, &values);
  // The standard routines go back before the checks, so later tests run with them whatever the
  // outcome here.
  SetMemoryRoutines(MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(values, nullptr);
}
