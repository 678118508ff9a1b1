// Filling directory entries from the entries of a real slapd.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "directory/ldapattriblist.h"
#include "directory/ldapitem.h"
#include "slapd.h"
#include "winldap.h"

namespace {
// Four entries under one organizational unit: full has every mapped attribute plus two cn values
// and three telephoneNumber values, sparse has only cn and sn, and twin shares full's title, o and
// ou so that a list can store those texts once.
constexpr const char* kPeople =
    "dn: ou=people,dc=example,dc=com\n"
    "objectClass: organizationalUnit\n"
    "ou: people\n\n"
    "dn: uid=full,ou=people,dc=example,dc=com\n"
    "objectClass: inetOrgPerson\n"
    "uid: full\n"
    "cn: Anna M\xC3\xBCller\n"
    "cn: Anna Mueller\n"
    "givenName: Anna\n"
    "sn: M\xC3\xBCller\n"
    "title: Engineer\n"
    "o: Example Ltd\n"
    "ou: Research\n"
    "telephoneNumber: a\n"
    "telephoneNumber: b\n"
    "telephoneNumber: c\n"
    "facsimileTelephoneNumber: +49 30 1234-99\n"
    "mail: anna@example.com\n"
    "mobile: +49 171 555\n\n"
    "dn: uid=sparse,ou=people,dc=example,dc=com\n"
    "objectClass: inetOrgPerson\n"
    "uid: sparse\n"
    "cn: Bob\n"
    "sn: Builder\n\n"
    "dn: uid=twin,ou=people,dc=example,dc=com\n"
    "objectClass: inetOrgPerson\n"
    "uid: twin\n"
    "cn: Tom Twin\n"
    "sn: Twin\n"
    "title: Engineer\n"
    "o: Example Ltd\n"
    "ou: Research\n"
    "mail: tom@example.com\n\n";

// One "Field=attribute" per line, given to LDAPAttribList::Parse; it maps nine item fields, none
// of them to cn.
constexpr const char* kMapping =
    "First Name=givenName\n"
    "Last Name=sn\n"
    "Title=title\n"
    "Company=o\n"
    "Department=ou\n"
    "Telephone Number=telephoneNumber\n"
    "Fax Number=facsimileTelephoneNumber\n"
    "Mobile=mobile\n"
    "E-Mail Address=mail\n";

class FillFromEntry : public testing::Test {
 protected:
  // One server serves the whole suite; no test writes to it, so tests do not depend on each
  // other's order.
  static void SetUpTestSuite() { server = new SlapdServer({.ldif = kPeople}); }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override {
    ld = ldap_sslinit(const_cast<char*>(server->HostPort().c_str()), LDAP_PORT, 0);
    ASSERT_NE(ld, nullptr);
  }
  void TearDown() override {
    // The result is freed before the handle is unbound, and entry pointers returned by Search
    // point into it, so they are no longer valid after TearDown.
    ldap_msgfree(result);
    ldap_unbind(ld);
  }

  // Searches the people as the fetch does, with the list's requested attributes; returns the
  // entries by uid.
  std::map<std::string, LDAPMessage*> Search(LDAPAttribList& list) {
    // A second Search in the same test frees the earlier result first, so entry pointers from an
    // earlier call become invalid.
    ldap_msgfree(result);
    result = nullptr;
    // The server returns only these attributes, which is why EmptyMappingRequestsCnAlone sees no
    // sn or mail.
    std::vector<char*> attrs = list.RequestedAttributes();
    // With a one-level scope only the children come back, not ou=people itself.
    EXPECT_EQ(ldap_search_s(ld, const_cast<char*>("ou=people,dc=example,dc=com"), LDAP_SCOPE_ONELEVEL,
                            const_cast<char*>("(objectClass=*)"), attrs.data(), 0, &result),
              LDAP_SUCCESS);
    std::map<std::string, LDAPMessage*> entries;
    for (LDAPMessage* e = ldap_first_entry(ld, result); e; e = ldap_next_entry(ld, e)) {
      char* dn = ldap_get_dn(ld, e);
      // The key is the text between "uid=" and the first comma; for "uid=full,ou=people,..." the
      // comma is at index 8, so substr(4, 4) gives "full".
      entries[std::string(dn).substr(4, std::string(dn).find(',') - 4)] = e;
      ldap_memfree(dn);
    }
    return entries;
  }

  static SlapdServer* server;
  LDAP* ld = nullptr;
  LDAPMessage* result = nullptr;
};
SlapdServer* FillFromEntry::server = nullptr;
}  // namespace

TEST_F(FillFromEntry, TakesTheFirstValueOfEveryMappedAttribute) {
  LDAPAttribList list;
  list.Parse(kMapping);
  auto entries = Search(list);
  LDAPItem item;
  ASSERT_TRUE(item.FillFromEntry(ld, entries.at("full"), list));
  EXPECT_EQ(item.DN, "uid=full,ou=people,dc=example,dc=com");
  EXPECT_EQ(item.CommonName, "Anna M\xC3\xBCller");
  EXPECT_EQ(item.FirstName, "Anna");
  EXPECT_EQ(item.LastName, "M\xC3\xBCller");
  EXPECT_EQ(item.Title, "Engineer");
  EXPECT_EQ(item.Company, "Example Ltd");
  EXPECT_EQ(item.Department, "Research");
  // Three values were stored, and only the first one is taken.
  EXPECT_EQ(item.TelephoneNumber, "a");  // of a, b and c
  EXPECT_EQ(item.FaxNumber, "+49 30 1234-99");
  EXPECT_EQ(item.EMailAddress, "anna@example.com");
  EXPECT_EQ(item.Mobile, "+49 171 555");
}

TEST_F(FillFromEntry, RefillLeavesNothingOfThePreviousEntry) {
  LDAPAttribList list;
  list.Parse(kMapping);
  auto entries = Search(list);
  LDAPItem item;
  ASSERT_TRUE(item.FillFromEntry(ld, entries.at("full"), list));
  // The same item is filled a second time from an entry that has fewer attributes.
  ASSERT_TRUE(item.FillFromEntry(ld, entries.at("sparse"), list));
  LDAPItem expected;
  expected.DN = "uid=sparse,ou=people,dc=example,dc=com";
  expected.CommonName = "Bob";
  expected.LastName = "Builder";
  // Comparing whole items shows that every field sparse lacks was cleared, including Anna's
  // FirstName, Title and TelephoneNumber.
  EXPECT_EQ(item, expected);  // the attributes sparse lacks are empty, not Anna's
}

TEST_F(FillFromEntry, TwoFieldsOnOneAttributeBothGetItsFirstValue) {
  LDAPAttribList list;
  // Two fields read cn, and two read telephoneNumber, one of them spelled in a different case.
  list.Parse("Title=cn\nCompany=cn\nMobile=telephoneNumber\nFax Number=TELEPHONENUMBER");
  auto entries = Search(list);
  LDAPItem item;
  ASSERT_TRUE(item.FillFromEntry(ld, entries.at("full"), list));
  EXPECT_EQ(item.CommonName, "Anna M\xC3\xBCller");
  EXPECT_EQ(item.Title, "Anna M\xC3\xBCller");
  EXPECT_EQ(item.Company, "Anna M\xC3\xBCller");
  EXPECT_EQ(item.Mobile, "a");
  EXPECT_EQ(item.FaxNumber, "a");  // names match the entry's without regard to case
  // givenName is not mapped in this list, so FirstName stays empty even though the entry has it.
  EXPECT_TRUE(item.FirstName.empty());
}

TEST_F(FillFromEntry, EmptyMappingRequestsCnAlone) {
  LDAPAttribList list;
  list.Parse("");
  auto entries = Search(list);
  LDAPMessage* entry = entries.at("full");
  // The server sent cn only.
  EXPECT_EQ(ldap_get_values(ld, entry, const_cast<char*>("sn")), nullptr);
  EXPECT_EQ(ldap_get_values(ld, entry, const_cast<char*>("mail")), nullptr);
  LDAPItem item;
  ASSERT_TRUE(item.FillFromEntry(ld, entry, list));
  LDAPItem expected;
  expected.DN = "uid=full,ou=people,dc=example,dc=com";
  expected.CommonName = "Anna M\xC3\xBCller";
  EXPECT_EQ(item, expected);
}

TEST_F(FillFromEntry, MissingAttributesAndUnmappedFieldsStayEmpty) {
  LDAPAttribList list;
  // Title points at an attribute the entry does not have, and Company maps to nothing.
  list.Parse("Mobile=mobile\nTitle=noSuchAttribute\nCompany=");
  list.Department = "title";  // set directly, as the backend may
  auto entries = Search(list);
  LDAPItem item;
  // A value set before the fill must not survive it.
  item.Company = "stale";
  ASSERT_TRUE(item.FillFromEntry(ld, entries.at("sparse"), list));
  EXPECT_EQ(item.CommonName, "Bob");
  EXPECT_TRUE(item.Mobile.empty());
  EXPECT_TRUE(item.Title.empty());
  EXPECT_TRUE(item.Company.empty());
  EXPECT_TRUE(item.Department.empty());
}

TEST_F(FillFromEntry, AListKeepsSharedTextsOnceAndEveryItemReadsItsOwn) {
  LDAPAttribList list;
  list.Parse(kMapping);
  // The common name mapping is set directly so that the list requests cn alongside the mapped
  // attributes.
  list.CommonName = "cn";
  std::map<std::string, LDAPMessage*> entries = Search(list);
  // full appears twice, so a repeated entry must still give its own item.
  const std::vector<std::string> uids = {"full", "sparse", "twin", "full"};
  LDAPItemList items;
  for (const std::string& uid : uids) items.AddFromEntry(ld, entries[uid], list);
  ASSERT_EQ(items.size(), uids.size());
  std::vector<LDAPItem> expected;
  for (std::size_t i = 0; i < uids.size(); ++i) {
    LDAPItem one;
    one.FillFromEntry(ld, entries[uids[i]], list);
    // Each item in the list must read the same texts that a separate item filled from the same
    // entry reads.
    EXPECT_EQ(items.Texts(i), one.Texts()) << uids[i];
    expected.push_back(one);
  }
  // Anna and Tom work in the same company, department and title: one copy of each text.
  EXPECT_EQ(items.Texts(0).Company.data(), items.Texts(2).Company.data());
  EXPECT_EQ(items.Texts(0).Department.data(), items.Texts(2).Department.data());
  EXPECT_EQ(items.Texts(0).Title.data(), items.Texts(2).Title.data());
  // A copy of the list, and views kept with a reference on the texts, outlive the list.
  const LDAPItemList copy = items;
  const TextBlockRef texts = items.SharedTexts();
  const LDAPItemTexts tom = items.Texts(2);
  items.clear();
  EXPECT_EQ(copy, expected);
  EXPECT_EQ(tom, expected[2].Texts());
}
