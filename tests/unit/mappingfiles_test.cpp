// The mapping files shipped with the product: the dialog's Load reads them line by line and
// `pxab profile create --set SchemaMapping=@FILE` takes them whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "directory/ldapattriblist.h"
#include "resources/configform.h"

namespace {
std::string Shipped(const char* name) {
  std::ifstream in(std::filesystem::path(PX_SOURCE_DIR) / "src/resources/mappings" / name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string Fields(const LDAPAttribList& list) {
  return list.CommonName + "|" + list.FirstName + "|" + list.LastName + "|" + list.Title + "|" + list.Company + "|" +
         list.Department + "|" + list.TelephoneNumber + "|" + list.FaxNumber + "|" + list.EMailAddress + "|" +
         list.Mobile;
}

TEST(MappingFiles, EachNamesTheAttributesOfItsDirectory) {
  struct Case {
    const char* file;
    const char* fields;
  };
  for (const Case& c : {
           Case{"inetorgperson.pxm", "cn|givenname|sn|title|o|ou|telephoneNumber|facsimileTelephoneNumber|mail|mobile"},
           Case{"active-directory.pxm",
                "cn|givenName|sn|title|company|department|telephoneNumber|facsimileTelephoneNumber|mail|mobile"},
       }) {
    const std::string text = Shipped(c.file);
    // Written as the dialog's Save writes: every line ends with CR LF, nothing else in it.
    ASSERT_GE(text.size(), 2u) << c.file;
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n") << c.file;
    EXPECT_EQ(text.find('\n') - 1, text.find('\r')) << c.file;
    LDAPAttribList list;
    list.Parse(text);
    EXPECT_EQ(Fields(list), c.fields) << c.file;
  }
}

TEST(MappingFiles, TheInetOrgPersonFileIsTheDialogsDefault) {
  LDAPAttribList shipped, dialog;
  shipped.Parse(Shipped("inetorgperson.pxm"));
  dialog.Parse(kDefaultSchemaMapping);
  EXPECT_EQ(Fields(shipped), Fields(dialog));
}
}  // namespace
