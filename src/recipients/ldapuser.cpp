/*
 * Holds one directory user's text fields and a counted backend, and answers MAPI property calls
 * for that user. GetProps maps each requested property by its identifier to a field or a constant.
 * It builds the answers into one MAPI buffer, with every string and binary allocated onto it, so
 * one free releases them all. ContentsRowSet packs each user's display name, email address and
 * entry identifier into one byte string, then writes seven-column rows pointing into it to a
 * contents table. The details table is built from static control descriptions and a dialog
 * template, taken from the module whose handle the backend holds.
 */
#include "recipients/ldapuser.h"

#include <cstring>
#include <limits>

#include "base/guard.h"
#include "identifiers/entryid.h"
#include "identifiers/rabguid.h"
#include "mapicode.h"
#include "mapidisp.h"
#include "resources/detailsdialog.h"
#include "trace/trace.h"

// The default tag set: GetProps uses it when given a null tag array, and GetPropList copies it.
// Each of the 27 tags has a case in GetProps' switch, so in a default request only empty texts
// come back as not found.
const _SPropTagArray_UserPropList UserPropList = {USER_PROP_COUNT,
                                                  {PR_7BIT_DISPLAY_NAME,
                                                   PR_ACCESS,
                                                   PR_ACCESS_LEVEL,
                                                   PR_ADDRTYPE,
                                                   PR_CREATION_VERSION,
                                                   PR_CURRENT_VERSION,
                                                   PR_DETAILS_TABLE,
                                                   PR_DISPLAY_NAME,
                                                   PR_DISPLAY_TYPE,
                                                   PR_EMAIL_ADDRESS,
                                                   PR_ENTRYID,
                                                   PR_INITIAL_DETAILS_PANE,
                                                   PR_LDAP_DN,
                                                   PR_OBJECT_TYPE,
                                                   PR_RECORD_KEY,
                                                   PR_SEARCH_KEY,
                                                   PR_SEND_RICH_INFO,
                                                   PR_SMTP_ADDRESS,
                                                   PR_TRANSMITABLE_DISPLAY_NAME,
                                                   PR_GIVEN_NAME,
                                                   PR_SURNAME,
                                                   PR_BUSINESS_TELEPHONE_NUMBER,
                                                   PR_BUSINESS_FAX_NUMBER,
                                                   PR_MOBILE_TELEPHONE_NUMBER,
                                                   PR_TITLE,
                                                   PR_DEPARTMENT_NAME,
                                                   PR_COMPANY_NAME}};

namespace {
// One constant serves as the PR_ADDRTYPE answer, the address type column of contents rows, and the
// prefix of the search key.
constexpr const char* kAddressType = "SMTP";

// The page description of the details page. Every text offset equals the size of its own
// structure: the structures carry no texts, the dialog template supplies them.
DTBLPAGE detailsPage = {sizeof(DTBLPAGE), 0, 0, 0};
// One group box structure and one label structure are shared by all group box and label controls,
// since they carry nothing but their size.
DTBLGROUPBOX groupBox = {sizeof(DTBLGROUPBOX), 0};
DTBLLABEL label = {sizeof(DTBLLABEL), 0};
// The character limit given to every edit control below.
constexpr ULONG kCharsAllowed = 260;
// Each edit control is tied to the property whose value the field shows.
DTBLEDIT editDisplayName = {sizeof(DTBLEDIT), 0, kCharsAllowed, PR_DISPLAY_NAME};
DTBLEDIT editGivenName = {sizeof(DTBLEDIT), 0, kCharsAllowed, PR_GIVEN_NAME};
DTBLEDIT editSurname = {sizeof(DTBLEDIT), 0, kCharsAllowed, PR_SURNAME};
DTBLEDIT editEmail = {sizeof(DTBLEDIT), 0, kCharsAllowed, PR_EMAIL_ADDRESS};
DTBLEDIT editCompany = {sizeof(DTBLEDIT), 0, kCharsAllowed, PR_COMPANY_NAME};
DTBLEDIT editDepartment = {sizeof(DTBLEDIT), 0, kCharsAllowed, PR_DEPARTMENT_NAME};
DTBLEDIT editTitle = {sizeof(DTBLEDIT), 0, kCharsAllowed, PR_TITLE};
DTBLEDIT editPhone = {sizeof(DTBLEDIT), 0, kCharsAllowed, PR_BUSINESS_TELEPHONE_NUMBER};
DTBLEDIT editFax = {sizeof(DTBLEDIT), 0, kCharsAllowed, PR_BUSINESS_FAX_NUMBER};
DTBLEDIT editMobile = {sizeof(DTBLEDIT), 0, kCharsAllowed, PR_MOBILE_TELEPHONE_NUMBER};
// A mutable array because DTCTL's filter member is a non-const LPSTR; every edit control gets the
// same filter.
char anyCharacter[] = "*";

// Control flags 0 throughout: no DT_EDITABLE, so every field is read-only.
constexpr DTCTL Control(ULONG type, ULONG id, LPVOID structure, LPSTR filter = nullptr) {
  // Field order: type, flags, no notification data (null pointer, zero size), filter, control id,
  // and an empty union.
  DTCTL control{type, 0, nullptr, 0, filter, id, {}};
  // The union is set afterwards to the static structure. The structures live at namespace scope,
  // so they outlive any table built from them.
  control.ctl.lpv = structure;
  return control;
}

// The page control comes first, then group boxes, labels and edits. Each id must match a control
// in the IDD_USER_DETAILS template.
DTCTL detailsControls[] = {
    Control(DTCT_PAGE, 0, &detailsPage),
    Control(DTCT_GROUPBOX, IDC_GROUP_USER, &groupBox),
    Control(DTCT_GROUPBOX, IDC_GROUP_ORGANIZATION, &groupBox),
    Control(DTCT_GROUPBOX, IDC_GROUP_TELEPHONE, &groupBox),
    Control(DTCT_LABEL, IDC_LABEL_DISPLAY_NAME, &label),
    Control(DTCT_LABEL, IDC_LABEL_FIRST_NAME, &label),
    Control(DTCT_LABEL, IDC_LABEL_LAST_NAME, &label),
    Control(DTCT_LABEL, IDC_LABEL_COMPANY, &label),
    Control(DTCT_LABEL, IDC_LABEL_DEPARTMENT, &label),
    Control(DTCT_LABEL, IDC_LABEL_TITLE, &label),
    Control(DTCT_LABEL, IDC_LABEL_PHONE, &label),
    Control(DTCT_LABEL, IDC_LABEL_FAX, &label),
    Control(DTCT_LABEL, IDC_LABEL_MOBILE, &label),
    Control(DTCT_LABEL, IDC_LABEL_EMAIL, &label),
    Control(DTCT_EDIT, IDC_EDIT_DISPLAY_NAME, &editDisplayName, anyCharacter),
    Control(DTCT_EDIT, IDC_EDIT_FIRST_NAME, &editGivenName, anyCharacter),
    Control(DTCT_EDIT, IDC_EDIT_LAST_NAME, &editSurname, anyCharacter),
    Control(DTCT_EDIT, IDC_EDIT_EMAIL, &editEmail, anyCharacter),
    Control(DTCT_EDIT, IDC_EDIT_COMPANY, &editCompany, anyCharacter),
    Control(DTCT_EDIT, IDC_EDIT_DEPARTMENT, &editDepartment, anyCharacter),
    Control(DTCT_EDIT, IDC_EDIT_TITLE, &editTitle, anyCharacter),
    Control(DTCT_EDIT, IDC_EDIT_PHONE, &editPhone, anyCharacter),
    Control(DTCT_EDIT, IDC_EDIT_FAX, &editFax, anyCharacter),
    Control(DTCT_EDIT, IDC_EDIT_MOBILE, &editMobile, anyCharacter),
};
// 1 page + 3 group boxes + 10 labels + 10 edits = 24; adding or removing a control must update
// this count.
static_assert(std::size(detailsControls) == 24);

// Control count, the dialog template resource, an empty help union, and the control array.
DTPAGE detailsPageDescription = {
    static_cast<ULONG>(std::size(detailsControls)), MAKEINTRESOURCEA(IDD_USER_DETAILS), {nullptr}, detailsControls};

// Casts away const on the static list; callers only read it or copy it.
LPSPropTagArray DefaultTags() {
  return const_cast<LPSPropTagArray>(reinterpret_cast<const SPropTagArray*>(&UserPropList));
}

// Fills the answers of one GetProps call into an array allocated on `root`.
class PropWriter {
 public:
  // Every allocation is chained to root, so freeing the root array also frees the strings and
  // binaries. The allocation status is kept in the caller's hr.
  PropWriter(LPVOID root, HRESULT& hr) : root_(root), hr_(hr) {}

  // Set by every not-found answer; GetProps turns it into MAPI_W_ERRORS_RETURNED.
  bool errors = false;

  void Long(SPropValue& value, ULONG tag, LONG number) {
    value.ulPropTag = tag;
    value.Value.l = number;
  }
  void NotFound(SPropValue& value, ULONG id) {
    // Keeps the requested property id but sets the type to PT_ERROR, as MAPI expects for a
    // property it cannot supply.
    value.ulPropTag = PROP_TAG(PT_ERROR, id);
    value.Value.err = MAPI_E_NOT_FOUND;
    errors = true;
  }
  // An empty text is not there to answer.
  void Text(SPropValue& value, ULONG tag, std::string_view text) {
    if (text.empty()) return NotFound(value, PROP_ID(tag));
    // One extra byte for the terminator, because string_view text need not end in one.
    char* copy = static_cast<char*>(More(text.size() + 1));
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    value.ulPropTag = tag;
    value.Value.lpszA = copy;
  }
  void Binary(SPropValue& value, ULONG tag, const BYTE* bytes, std::size_t count) {
    value.ulPropTag = tag;
    value.Value.bin.cb = static_cast<ULONG>(count);
    value.Value.bin.lpb = nullptr;
    // An empty binary keeps cb 0 and a null lpb, with no allocation.
    if (count == 0) return;
    value.Value.bin.lpb = static_cast<LPBYTE>(More(count));
    std::memcpy(value.Value.bin.lpb, bytes, count);
  }

 private:
  LPVOID More(std::size_t size) { return AllocateMore(size, root_, hr_); }

  LPVOID root_;
  HRESULT& hr_;
};
}  // namespace

CLDAPUser::CLDAPUser() = default;

// Drops the backend reference explicitly in the destructor body.
CLDAPUser::~CLDAPUser() { Backend.reset(); }

void CLDAPUser::SetBackend(UserHome* backend) { Backend = ComPtr<UserHome>::AddRefed(backend); }

void CLDAPUser::SetText(TextView& field, std::string_view text) {
  // The text block is created on the first SetText. Each field is a view into storage the block
  // holds, so it stays valid only while TextBlock is kept.
  if (!TextBlock) TextBlock = TextBlockRef::Make();
  field = TextBlock->Add(text);
}

std::unique_ptr<CBinary> CLDAPUser::MakeEntryID() const {
  // Without a backend there is no provider UID to build from, so callers get null.
  if (!Backend) return nullptr;
  return ::MakeEntryID(Backend->ProviderUID, ENTRY_KIND_MAILUSER, MAPI_MAILUSER, DistinguishedName);
}

HRESULT CLDAPUser::AddContentsRow(ITableData* table) {
  // hr is overwritten only by WriteTo's result. If either check below raises first, hr still holds
  // MAPI_E_NO_SUPPORT.
  HRESULT hr = MAPI_E_NO_SUPPORT;
  return Guarded(hr, [&] {
    if (!Backend) RaiseFailure("No backend assigned");
    // Without the table there is nowhere to write the row.
    if (!table) RaiseFailure("No contents table");
    ContentsRowSet row;
    row.Add(*this);
    hr = row.WriteTo(table);
  });
}

void ContentsRowSet::Add(const CLDAPUser& user) {
  // Texts first, then the identifier; the values point at them once the bytes stop growing.
  starts_.push_back(bytes_.size());
  // Each user adds three offsets: name, email and entry identifier. Example: name "Ann" (3 bytes)
  // and a 5-byte email give offsets 0, 4 and 10.
  bytes_.append(user.DisplayName).push_back('\0');
  starts_.push_back(bytes_.size());
  bytes_.append(user.EmailAddress).push_back('\0');
  starts_.push_back(bytes_.size());
  // Dereferences user.Backend, so the caller must have a backend set; AddContentsRow checks this
  // before calling.
  AppendEntryID(bytes_, user.Backend->ProviderUID, ENTRY_KIND_MAILUSER, MAPI_MAILUSER, user.DistinguishedName);
  ++count_;
}

HRESULT ContentsRowSet::WriteTo(ITableData* table) {
  constexpr ULONG kColumns = 7;
  // The row set header is sized for count_ rows and zeroed. Each row then gets 7 values from
  // values_.
  rowSet_.assign(CbNewSRowSet(count_), std::byte{0});
  values_.assign(count_ * kColumns, SPropValue{});
  auto* rows = reinterpret_cast<LPSRowSet>(rowSet_.data());
  rows->cRows = static_cast<ULONG>(count_);
  for (std::size_t i = 0; i < count_; ++i) {
    const std::size_t* start = &starts_[3 * i];
    // The entry identifier has no terminator, so its end is the next user's first offset, or the
    // end of the bytes for the last user. Example: with offsets 0, 4, 10 and 30 bytes in all, a
    // single user's identifier is 30 - 10 = 20 bytes long.
    const std::size_t end = i + 1 < count_ ? starts_[3 * i + 3] : bytes_.size();
    SBinary entryID{static_cast<ULONG>(end - start[2]), reinterpret_cast<LPBYTE>(bytes_.data() + start[2])};
    // Empty texts stay empty strings in the row: a list shows an empty name, not an error.
    SPropValue* values = &values_[i * kColumns];
    values[0].ulPropTag = PR_ADDRTYPE;
    values[0].Value.lpszA = const_cast<LPSTR>(kAddressType);
    values[1].ulPropTag = PR_DISPLAY_NAME;
    values[1].Value.lpszA = bytes_.data() + start[0];
    values[2].ulPropTag = PR_DISPLAY_TYPE;
    values[2].Value.l = DT_MAILUSER;
    values[3].ulPropTag = PR_EMAIL_ADDRESS;
    values[3].Value.lpszA = bytes_.data() + start[1];
    values[4].ulPropTag = PR_ENTRYID;
    values[4].Value.bin = entryID;
    values[5].ulPropTag = PR_INSTANCE_KEY;
    // The instance key reuses the entry identifier bytes, so each row's key is its entry
    // identifier.
    values[5].Value.bin = entryID;
    values[6].ulPropTag = PR_OBJECT_TYPE;
    values[6].Value.l = MAPI_MAILUSER;
    // The first field is padding; each row points at its own 7 values.
    rows->aRow[i] = SRow{0, kColumns, values};
  }
  // One row goes through HrModifyRow, several through HrModifyRows. The offsets, bytes and count
  // are then reset so the set can collect new users; rowSet_ and values_ are rebuilt on the next
  // call.
  const HRESULT hr = count_ == 1 ? table->HrModifyRow(&rows->aRow[0]) : table->HrModifyRows(0, rows);
  count_ = 0;
  bytes_.clear();
  starts_.clear();
  return hr;
}

HRESULT CLDAPUser::GetProps(LPSPropTagArray lpPropTagArray, ULONG ulFlags, ULONG* lpcValues,
                            LPSPropValue* lppPropArray) {
  TraceObject("CLDAPUser::GetProps", this);
  // Every check that raises before hr is reassigned reports MAPI_E_INVALID_PARAMETER.
  HRESULT hr = MAPI_E_INVALID_PARAMETER;
  return Guarded(hr, [&] {
    if (!lpcValues || !lppPropArray) RaiseFailure("Invalid parameter");
    // A null tag array means the default list; an empty one is refused below.
    const SPropTagArray* tags = lpPropTagArray ? lpPropTagArray : DefaultTags();
    if (tags->cValues == 0) RaiseFailure("Invalid parameter");
    *lpcValues = 0;
    *lppPropArray = nullptr;
    // Only 8-bit strings are answered, so MAPI_UNICODE is refused with MAPI_E_BAD_CHARWIDTH. The
    // outputs were already zeroed above.
    if (ulFlags & MAPI_UNICODE) {
      hr = MAPI_E_BAD_CHARWIDTH;
      RaiseFailure("Do not support UNICODE");
    }
    // Built once for both PR_ENTRYID and PR_RECORD_KEY. A missing backend also yields null and is
    // reported as MAPI_E_NOT_ENOUGH_MEMORY.
    const std::unique_ptr<CBinary> entryID = MakeEntryID();
    if (!entryID || !entryID->lpb) {
      hr = MAPI_E_NOT_ENOUGH_MEMORY;
      RaiseFailure("Out of memory");
    }
    const ULONG count = tags->cValues;
    // Owned until handed out, so that a failure frees the strings and binaries with it.
    MapiBuffer<SPropValue> values = NewPropValueArray(count, hr);

    PropWriter w(values.get(), hr);
    // Address type, colon, email. For a 5-byte address the key is 10 bytes, stored without a
    // terminator.
    const std::string searchKey = std::string(kAddressType).append(":").append(EmailAddress);
    for (ULONG i = 0; i < count; ++i) {
      SPropValue& v = values.get()[i];
      // Matching is by identifier alone. A request for PR_DISPLAY_NAME with any type gets the tag
      // written by the case, with its own type.
      const ULONG id = PROP_ID(tags->aulPropTag[i]);
      switch (id) {
        case PROP_ID_NULL: w.Long(v, PR_NULL, 0); break;
        case PROP_ID(PR_CURRENT_VERSION):
        case PROP_ID(PR_CREATION_VERSION):
          // High part 1 and low part 0 make the 64-bit value 4294967296.
          v.ulPropTag = PROP_TAG(PT_I8, id);
          v.Value.li.u.LowPart = 0;
          v.Value.li.u.HighPart = 1;
          break;
        case PROP_ID(PR_ACCESS): w.Long(v, PR_ACCESS, MAPI_ACCESS_READ); break;
        case PROP_ID(PR_ACCESS_LEVEL): w.Long(v, PR_ACCESS_LEVEL, 0); break;
        case PROP_ID(PR_RECORD_KEY): w.Binary(v, PR_RECORD_KEY, entryID->lpb, entryID->cb); break;
        case PROP_ID(PR_OBJECT_TYPE): w.Long(v, PR_OBJECT_TYPE, MAPI_MAILUSER); break;
        case PROP_ID(PR_ENTRYID): w.Binary(v, PR_ENTRYID, entryID->lpb, entryID->cb); break;
        case PROP_ID(PR_DISPLAY_NAME): w.Text(v, PR_DISPLAY_NAME, DisplayName); break;
        case PROP_ID(PR_ADDRTYPE): w.Text(v, PR_ADDRTYPE, kAddressType); break;
        case PROP_ID(PR_EMAIL_ADDRESS): w.Text(v, PR_EMAIL_ADDRESS, EmailAddress); break;
        case PROP_ID(PR_SEARCH_KEY):
          w.Binary(v, PR_SEARCH_KEY, reinterpret_cast<const BYTE*>(searchKey.data()), searchKey.size());
          break;
        case PROP_ID(PR_DETAILS_TABLE): v.ulPropTag = PR_DETAILS_TABLE; break;  // opened with OpenProperty
        case PROP_ID(PR_DISPLAY_TYPE): w.Long(v, PR_DISPLAY_TYPE, DT_MAILUSER); break;
        case PROP_ID(PR_SMTP_ADDRESS): w.Text(v, PR_SMTP_ADDRESS, EmailAddress); break;
        // The 7-bit name is derived from the display name; if the result is empty, it is answered
        // as not found.
        case PROP_ID(PR_7BIT_DISPLAY_NAME): w.Text(v, PR_7BIT_DISPLAY_NAME, SevenBitText(DisplayName)); break;
        case PROP_ID(PR_GIVEN_NAME): w.Text(v, PR_GIVEN_NAME, GivenName); break;
        case PROP_ID(PR_BUSINESS_TELEPHONE_NUMBER): w.Text(v, PR_BUSINESS_TELEPHONE_NUMBER, BusinessPhone); break;
        case PROP_ID(PR_SURNAME): w.Text(v, PR_SURNAME, Surname); break;
        case PROP_ID(PR_COMPANY_NAME): w.Text(v, PR_COMPANY_NAME, Company); break;
        case PROP_ID(PR_TITLE): w.Text(v, PR_TITLE, Title); break;
        case PROP_ID(PR_DEPARTMENT_NAME): w.Text(v, PR_DEPARTMENT_NAME, Department); break;
        case PROP_ID(PR_MOBILE_TELEPHONE_NUMBER): w.Text(v, PR_MOBILE_TELEPHONE_NUMBER, Mobile); break;
        // The transmittable name is the display name itself.
        case PROP_ID(PR_TRANSMITABLE_DISPLAY_NAME): w.Text(v, PR_TRANSMITABLE_DISPLAY_NAME, DisplayName); break;
        case PROP_ID(PR_BUSINESS_FAX_NUMBER): w.Text(v, PR_BUSINESS_FAX_NUMBER, BusinessFax); break;
        case PROP_ID(PR_SEND_RICH_INFO):
          v.ulPropTag = PR_SEND_RICH_INFO;
          v.Value.b = 0;
          break;
        case PROP_ID(PR_INITIAL_DETAILS_PANE): w.Long(v, PR_INITIAL_DETAILS_PANE, 0); break;
        case PROP_ID(PR_LDAP_DN): w.Text(v, PR_LDAP_DN, DistinguishedName); break;
        // Any identifier without a case gets a PT_ERROR entry, and the call still succeeds with a
        // warning.
        default: w.NotFound(v, id); break;
      }
    }
    *lpcValues = count;
    *lppPropArray = values.release();
    // Set only after the array is released to the caller. A raise before this point leaves the
    // outputs null and the array freed.
    hr = w.errors ? MAPI_W_ERRORS_RETURNED : S_OK;
  });
}

HRESULT CLDAPUser::GetPropList(ULONG ulFlags, LPSPropTagArray* lppPropTagArray) {
  TraceObject("CLDAPUser::GetPropList", this);
  // Always answers with the fixed default list, whatever the user's fields hold.
  return CopyPropList(*DefaultTags(), ulFlags, lppPropTagArray);
}

HRESULT CLDAPUser::OpenProperty(ULONG ulPropTag, LPCIID lpiid, ULONG, ULONG, LPUNKNOWN* lppUnk) {
  // Holds the object lock for the rest of the call, including building the table.
  ObjectLock lock(*this);
  if (!lppUnk) return MAPI_E_INVALID_PARAMETER;
  *lppUnk = nullptr;
  // Checked in order: output pointer, tag, interface identifier, then interface. Each failure
  // leaves *lppUnk null.
  if (ulPropTag != PR_DETAILS_TABLE) return MAPI_E_NO_SUPPORT;
  // MAPI's documented answer to a missing interface identifier.
  if (!lpiid) return MAPI_E_INVALID_PARAMETER;
  if (*lpiid != IID_IMAPITable) return MAPI_E_INTERFACE_NOT_SUPPORTED;
  LPMAPITABLE table = nullptr;
  const HRESULT hr = BuildDetailsTable(this, &table);
  *lppUnk = table;
  return hr;
}

HRESULT BuildDetailsTable(CLDAPUser* user, LPMAPITABLE* lppTable) {
  if (!lppTable) return MAPI_E_INVALID_PARAMETER;
  *lppTable = nullptr;
  // The template belongs to the module whose handle the backend got; without a backend
  // there is no module to take it from.
  if (!user || !user->Backend) return MAPI_E_NO_SUPPORT;
  const HINSTANCE instance = user->Backend->Instance;
  try {
    // The module's resources are registered before the table reads the template. An allocation
    // failure there becomes MAPI_E_NOT_ENOUGH_MEMORY instead of escaping the call.
    RegisterModuleResources(instance);
  } catch (const std::bad_alloc&) {
    return MAPI_E_NOT_ENOUGH_MEMORY;
  }
  // Uses MAPI's allocators and the one static page description. The dialog template comes from the
  // backend's module handle.
  return BuildDisplayTable(pfnAllocateBuffer, pfnAllocateMore, pfnFreeBuffer, nullptr, instance, 1,
                           &detailsPageDescription, 0, lppTable, nullptr);
}
