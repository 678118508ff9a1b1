/*
 * Binds every row of kProfileSettings to a CLDAPProfileData member through a table of member
 * pointers held in a variant, with one alternative per property type. A compile-time check keeps
 * the table in the settings' order with matching names and types, so a setting's index is also its
 * field's index. Reset, LoadProps and BuildProps each visit the member and branch on its type:
 * Reset sets defaults, LoadProps reads SPropValues and BuildProps builds them.
 */
#include "config/ldapproviderdata.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <variant>

#include "base/gunknown.h"
#include "mapicode.h"
#include "mapiptr.h"

namespace {
// A field of the record, of one of the settings' four types.
using Field = std::variant<std::string CLDAPProfileData::*, LONG CLDAPProfileData::*, bool CLDAPProfileData::*,
                           std::array<BYTE, 16> CLDAPProfileData::*>;
struct Binding {
  std::string_view name;
  Field field;
};

// The field of each setting, in the table's order.
#define PX_FIELD(name) \
  Binding { #name, &CLDAPProfileData::name }
// Any reordering here must match kProfileSettings; FieldsMatchTheTable fails the build otherwise.
constexpr Binding kFields[] = {
    PX_FIELD(DisplayName),   PX_FIELD(ShowNamesBy),  PX_FIELD(Comment),       PX_FIELD(ServerName),
    PX_FIELD(Port),          PX_FIELD(UseSSL),       PX_FIELD(UseVersion3),   PX_FIELD(DeepSearch),
    PX_FIELD(SearchDN),      PX_FIELD(TimeOut),      PX_FIELD(SchemaMapping), PX_FIELD(ReservedId),
    PX_FIELD(CacheFileName), PX_FIELD(SearchString), PX_FIELD(Authenticate),  PX_FIELD(BindDN),
    PX_FIELD(Password),
};
#undef PX_FIELD

// Every setting has its field, of the name the table gives and of the property's type.
constexpr bool FieldsMatchTheTable() {
  if (std::size(kFields) != std::size(kProfileSettings)) return false;
  // The Field alternative's index picks the expected property type: index 1, a LONG member, needs
  // PT_LONG.
  constexpr ULONG kTypes[] = {PT_STRING8, PT_LONG, PT_BOOLEAN, PT_BINARY};  // in the order of Field
  for (std::size_t i = 0; i < std::size(kFields); ++i) {
    if (kFields[i].name != kProfileSettings[i].name) return false;
    if (kTypes[kFields[i].field.index()] != PROP_TYPE(kProfileSettings[i].tag)) return false;
  }
  return true;
}
static_assert(FieldsMatchTheTable(), "every setting of kProfileSettings needs its field in the record, in order");

// The visited field is a reference, and const in BuildProps, so both are stripped before the types
// are compared.
template <class T, class Member>
constexpr bool IsField = std::is_same_v<std::remove_cvref_t<Member>, T>;
}  // namespace

void CLDAPProfileData::Reset() {
  for (std::size_t i = 0; i < std::size(kFields); ++i) {
    // Texts and the binary ignore byDefault: texts become empty and the binary becomes 16 zero
    // bytes.
    const LONG byDefault = kProfileSettings[i].byDefault;
    std::visit(
        [&](auto member) {
          auto& field = this->*member;
          if constexpr (IsField<std::string, decltype(field)>)
            field.clear();
          else if constexpr (IsField<LONG, decltype(field)>)
            field = byDefault;
          else if constexpr (IsField<bool, decltype(field)>)
            field = byDefault != 0;
          else
            field.fill(0);
        },
        kFields[i].field);
  }
}

void CLDAPProfileData::LoadProps(ULONG count, const SPropValue* values) {
  // Reset runs first, so every setting absent from values keeps its default; null values leave
  // only the defaults.
  Reset();
  if (!values) return;
  for (ULONG i = 0; i < count; ++i) {
    const SPropValue& value = values[i];
    // The whole tag must match, so a PT_ERROR or wrongly typed value finds no setting. A tag given
    // twice takes its last value.
    const ProfileSetting* setting = FindSetting(value.ulPropTag);
    if (!setting) continue;
    std::visit(
        [&](auto member) {
          auto& field = this->*member;
          if constexpr (IsField<std::string, decltype(field)>) {
            field = value.Value.lpszA ? value.Value.lpszA : "";  // a null pointer reads as empty
          } else if constexpr (IsField<LONG, decltype(field)>) {
            field = value.Value.l;
          } else if constexpr (IsField<bool, decltype(field)>) {
            field = value.Value.b != 0;
          } else {
            // A shorter value than 16 bytes fills the front and leaves the rest zero: never read
            // past the bytes the value has.
            field.fill(0);
            const SBinary& bin = value.Value.bin;
            // A value longer than 16 bytes is cut to its first 16.
            if (bin.lpb) std::memcpy(field.data(), bin.lpb, std::min<ULONG>(bin.cb, field.size()));
          }
        },
        kFields[SettingIndex(*setting)].field);
  }
}

void CLDAPProfileData::BuildProps(ULONG* count, LPSPropValue* values) const {
  // Outputs are cleared before anything else, so every early return reports 0 values and null.
  if (count) *count = 0;
  if (values) *values = nullptr;
  if (!count || !values) return;

  MapiBuffer<SPropValue> array(pfnFreeBuffer);
  if (FAILED(pfnAllocateBuffer(PROFILE_PROP_COUNT * sizeof(SPropValue), array.put())) || !array) return;
  std::memset(array.get(), 0, PROFILE_PROP_COUNT * sizeof(SPropValue));

  // Each block is allocated onto the array with AllocateMore, so freeing the array frees all texts
  // and binaries with it.
  auto more = [&array](ULONG size, const void* source) -> LPVOID {
    LPVOID block = nullptr;
    if (FAILED(pfnAllocateMore(size, array.get(), &block)) || !block) return nullptr;
    std::memcpy(block, source, size);
    return block;
  };

  for (ULONG i = 0; i < PROFILE_PROP_COUNT; ++i) {
    SPropValue& value = array.get()[i];
    value.ulPropTag = kProfileSettings[i].tag;
    const bool built = std::visit(
        [&](auto member) {
          const auto& field = this->*member;
          if constexpr (IsField<std::string, decltype(field)>) {
            // Allocating one byte more than the text copies its terminating NUL; an empty text
            // becomes a one-byte block.
            value.Value.lpszA = static_cast<LPSTR>(more(static_cast<ULONG>(field.size() + 1), field.c_str()));
            return value.Value.lpszA != nullptr;
          } else if constexpr (IsField<LONG, decltype(field)>) {
            value.Value.l = field;
            return true;
          } else if constexpr (IsField<bool, decltype(field)>) {
            value.Value.b = field ? 1 : 0;
            return true;
          } else {
            // The binary is always written as all 16 bytes.
            value.Value.bin.cb = static_cast<ULONG>(field.size());
            value.Value.bin.lpb = static_cast<LPBYTE>(more(value.Value.bin.cb, field.data()));
            return value.Value.bin.lpb != nullptr;
          }
        },
        kFields[i].field);
    // A failed allocation returns before release, so the buffer is freed and the outputs stay 0
    // and null.
    if (!built) return;
  }
  *count = PROFILE_PROP_COUNT;
  *values = array.release();
}
