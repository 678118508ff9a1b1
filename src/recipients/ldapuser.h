// One person of the directory snapshot as a mail user: the texts taken from one directory
// entry and the single source of the user's MAPI properties, contents-table row and details
// table.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/gunknown.h"
#include "directory/ldapitem.h"
#include "identifiers/cbinary.h"
#include "mapidefs.h"
#include "mapiptr.h"
#include "mapitable.h"
#include "mapitags.h"
#include "recipients/userhome.h"

// The user's distinguished name, in the range MAPI leaves to providers.
constexpr ULONG PR_LDAP_DN = PROP_TAG(PT_STRING8, 0x6621);

constexpr ULONG USER_PROP_COUNT = 27;
// What GetPropList returns and what GetProps answers when it is given no tag array.
extern const SizedSPropTagArray(USER_PROP_COUNT, UserPropList);

class CLDAPUser : public CUnknown {
 public:
  CLDAPUser();
  ~CLDAPUser() override;

  // Releases the backend held so far and holds a reference on `backend` (may be null).
  void SetBackend(UserHome* backend);

  // Writes the user's row into the directory contents table.
  HRESULT AddContentsRow(ITableData* table);
  // Sets `field` (one of the texts below) to a copy of `text` kept in TextBlock, made when the
  // user has none: for a record made by hand rather than from a snapshot.
  void SetText(TextView& field, std::string_view text);

  // IMAPIProp's GetProps, GetPropList and OpenProperty for one mail user. Values are answered
  // by property ID whatever type the requested tag carries; empty texts and unknown IDs come
  // back as PT_ERROR/MAPI_E_NOT_FOUND with MAPI_W_ERRORS_RETURNED. Only PR_DETAILS_TABLE opens.
  HRESULT GetProps(LPSPropTagArray lpPropTagArray, ULONG ulFlags, ULONG* lpcValues, LPSPropValue* lppPropArray);
  HRESULT GetPropList(ULONG ulFlags, LPSPropTagArray* lppPropTagArray);
  HRESULT OpenProperty(ULONG ulPropTag, LPCIID lpiid, ULONG ulInterfaceOptions, ULONG ulFlags, LPUNKNOWN* lppUnk);

  // The user's entry identifier, made afresh; null without a backend or memory.
  std::unique_ptr<CBinary> MakeEntryID() const;

  ComPtr<UserHome> Backend;
  // The texts below are views into the snapshot's block of texts, which the user keeps alive
  // through this reference: eleven small views instead of eleven strings of its own. They do
  // not change once the user is in a list.
  TextBlockRef TextBlock;
  TextView GivenName;
  TextView Surname;
  TextView DisplayName;
  TextView EmailAddress;
  TextView BusinessPhone;
  TextView BusinessFax;
  TextView Mobile;
  TextView Title;
  TextView Department;
  TextView Company;
  TextView DistinguishedName;
};

// The directory contents rows of many users, gathered for one HrModifyRows: the rows
// AddContentsRow writes one by one, in the order they were added.
class ContentsRowSet {
 public:
  // Adds the row of `user`, who has a backend.
  void Add(const CLDAPUser& user);
  std::size_t size() const { return count_; }
  // Writes the rows gathered so far with one HrModifyRows and starts afresh.
  HRESULT WriteTo(ITableData* table);

 private:
  std::size_t count_ = 0;
  // Each row's texts and identifier, NUL-terminated, one after the other; where each begins.
  std::string bytes_;
  std::vector<std::size_t> starts_;
  std::vector<std::byte> rowSet_;
  std::vector<SPropValue> values_;
};

// The details page of `user` as a display table (dialog 100 of the provider's module).
HRESULT BuildDetailsTable(CLDAPUser* user, LPMAPITABLE* lppTable);
