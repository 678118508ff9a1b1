// MAPI's small utilities for clients: setup, byte order, hexadecimal and decimal texts, the
// default allocator, and single-property and whole-table shortcuts over the interfaces.
#include <cstring>
#include <memory>
#include <vector>

#include "mapiinternal.h"

namespace {

// Maps one hexadecimal digit of either case to its value, so 'b' and 'B' both give 11; any other
// character, the terminator included, gives -1, which the callers below take as the end of the
// digits.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Rows taken from a table's answers: their values are buffers of their own until they move
// into the row set handed to the caller.
struct Rows {
  std::vector<SRow> rows;
  Rows() = default;
  Rows(const Rows&) = delete;
  Rows& operator=(const Rows&) = delete;
  // Frees the value buffers of the rows still held, so rows taken before a Check or Fail leaves
  // early are not lost; rows handed to the caller must be removed first.
  ~Rows() {
    for (SRow& row : rows) MAPIFreeBuffer(row.lpProps);
  }
};

}  // namespace

SCODE STDAPICALLTYPE ScInitMapiUtil(ULONG) { return S_OK; }

void STDAPICALLTYPE DeinitMapiUtil() {}

// Swaps the two bytes of each word in place, 0x1234 becoming 0x3412; a null pointer or a zero
// count does nothing.
void STDAPICALLTYPE SwapPword(USHORT* pword, ULONG cWords) {
  for (ULONG i = 0; pword && i < cWords; ++i)
    pword[i] = static_cast<USHORT>(static_cast<USHORT>(pword[i] << 8) | (pword[i] >> 8));
}

void STDAPICALLTYPE SwapPlong(ULONG* plong, ULONG cLongs) {
  for (ULONG i = 0; plong && i < cLongs; ++i) {
    const ULONG v = plong[i];
    // Reverses the four bytes: 0x11223344 becomes 0x44332211.
    plong[i] = (v << 24) | ((v & 0xFF00u) << 8) | ((v >> 8) & 0xFF00u) | (v >> 24);
  }
}

// Writes two uppercase digits per byte and then a terminator, so `sz` needs 2 * cb + 1 characters;
// {0x0A, 0xFF} gives "0AFF", and a null `pb` gives an empty text.
void STDAPICALLTYPE HexFromBin(LPBYTE pb, int cb, LPSTR sz) {
  static constexpr char digits[] = "0123456789ABCDEF";
  if (!sz) return;
  for (int i = 0; pb && i < cb; ++i) {
    *sz++ = digits[pb[i] >> 4];
    *sz++ = digits[pb[i] & 0x0F];
  }
  *sz = '\0';
}

BOOL STDAPICALLTYPE FBinFromHex(LPSTR sz, LPBYTE pb) {
  if (!sz || !pb) return FALSE;
  // Reads two digits per byte until the terminator; an empty text succeeds with nothing written,
  // and bytes written before a bad pair stay in `pb`.
  for (; *sz; sz += 2) {
    const int high = HexDigit(sz[0]);
    const int low = high < 0 ? -1 : HexDigit(sz[1]);  // an odd count ends on the terminator
    if (low < 0) return FALSE;
    *pb++ = static_cast<BYTE>(high << 4 | low);
  }
  return TRUE;
}

UINT STDAPICALLTYPE UFromSz(LPCSTR lpsz) {
  UINT value = 0;
  // Reads only the leading decimal digits, with no sign: "12ab" gives 12, and a null or digitless
  // text gives 0.
  for (; lpsz && *lpsz >= '0' && *lpsz <= '9'; ++lpsz) value = value * 10 + static_cast<UINT>(*lpsz - '0');
  return value;
}

ULONG STDAPICALLTYPE UlFromSzHex(LPCSTR lpsz) {
  ULONG value = 0;
  // Likewise for hexadecimal digits with no prefix: "1Fz" gives 31, while "0x1F" stops at the x
  // and gives 0.
  for (int digit; lpsz && (digit = HexDigit(*lpsz)) >= 0; ++lpsz) value = value * 16 + static_cast<ULONG>(digit);
  return value;
}

ULONG STDAPICALLTYPE CbOfEncoded(LPCSTR lpszEnc) {
  if (!lpszEnc) return 0;
  const std::size_t length = std::strlen(lpszEnc);
  // (length | 3) >> 2 is length / 4 rounded down, so the result is three bytes for each full group
  // of four characters plus one group more: 8 characters give 9, an empty text gives 3.
  return static_cast<ULONG>((((length | 3) >> 2) + 1) * 3);
}

BOOL STDAPICALLTYPE IsBadBoundedStringPtr(const void* lpsz, UINT cchMax) {
  if (!lpsz) return TRUE;
  // Counts as bad when no terminator lies within the first `cchMax` bytes; a `cchMax` of 0 is
  // always bad.
  return std::memchr(lpsz, '\0', cchMax) ? FALSE : TRUE;
}

LPMALLOC STDAPICALLTYPE MAPIGetDefaultMalloc() { return pxmapi::TaskMalloc(); }

HRESULT STDAPICALLTYPE HrGetOneProp(LPMAPIPROP lpMapiProp, ULONG ulPropTag, LPSPropValue* lppProp) {
  if (!lppProp) return MAPI_E_INVALID_PARAMETER;
  *lppProp = nullptr;
  if (!lpMapiProp) return MAPI_E_INVALID_PARAMETER;
  SizedSPropTagArray(1, tags) = {1, {ulPropTag}};
  ULONG count = 0;
  LPSPropValue values = nullptr;
  const HRESULT hr = lpMapiProp->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &count, &values);
  if (FAILED(hr)) return hr;
  // A warning, a count other than one or an error value all count as failure; the error value's
  // own code is returned when there is one, else MAPI_E_NOT_FOUND, and the buffer is freed either
  // way.
  if (!values || count != 1 || PROP_TYPE(values->ulPropTag) == PT_ERROR || hr == MAPI_W_ERRORS_RETURNED) {
    const HRESULT error =
        values && count == 1 && PROP_TYPE(values->ulPropTag) == PT_ERROR ? values->Value.err : MAPI_E_NOT_FOUND;
    MAPIFreeBuffer(values);
    return error;
  }
  *lppProp = values;
  return S_OK;
}

HRESULT STDAPICALLTYPE HrSetOneProp(LPMAPIPROP lpMapiProp, LPSPropValue lpProp) {
  if (!lpMapiProp || !lpProp) return MAPI_E_INVALID_PARAMETER;
  LPSPropProblemArray problems = nullptr;
  HRESULT hr = lpMapiProp->SetProps(1, lpProp, &problems);
  // A call that succeeds but lists problems reports the first problem's code, so a refused
  // property is not taken for a stored one.
  if (SUCCEEDED(hr) && problems && problems->cProblem) hr = problems->aProblem[0].scode;
  MAPIFreeBuffer(problems);
  return hr;
}

BOOL STDAPICALLTYPE FPropExists(LPMAPIPROP lpMapiProp, ULONG ulPropTag) {
  if (!lpMapiProp) return FALSE;
  LPSPropTagArray tags = nullptr;
  if (FAILED(lpMapiProp->GetPropList(0, &tags)) || !tags) return FALSE;
  // A tag of type PT_UNSPECIFIED matches any property with the same ID, whatever its type; any
  // other tag must match exactly.
  const bool byId = PROP_TYPE(ulPropTag) == PT_UNSPECIFIED;
  BOOL found = FALSE;
  for (ULONG i = 0; i < tags->cValues && !found; ++i) {
    const ULONG tag = tags->aulPropTag[i];
    found = byId ? PROP_ID(tag) == PROP_ID(ulPropTag) : tag == ulPropTag;
  }
  MAPIFreeBuffer(tags);
  return found;
}

HRESULT STDAPICALLTYPE HrQueryAllRows(LPMAPITABLE lpTable, LPSPropTagArray lpPropTags, LPSRestriction lpRestriction,
                                      LPSSortOrderSet lpSortOrderSet, LONG crowsMax, LPSRowSet* lppRows) {
  if (!lppRows) return MAPI_E_INVALID_PARAMETER;
  *lppRows = nullptr;
  if (!lpTable || crowsMax < 0) return MAPI_E_INVALID_PARAMETER;
  return pxmapi::Run([&] {
    using pxmapi::Check;
    if (lpPropTags) Check(lpTable->SetColumns(lpPropTags, TBL_BATCH), "the table refused the columns");
    if (lpRestriction) Check(lpTable->Restrict(lpRestriction, TBL_BATCH), "the table refused the restriction");
    if (lpSortOrderSet) Check(lpTable->SortTable(lpSortOrderSet, TBL_BATCH), "the table refused the sort order");
    // Columns, restriction and sort are batched, and the cursor then goes back to the first row,
    // so the table is left changed for the caller.
    Check(lpTable->SeekRow(BOOKMARK_BEGINNING, 0, nullptr), "the table cannot go to its first row");
    Rows taken;
    constexpr LONG kBatch = 256;
    for (;;) {
      LPSRowSet batch = nullptr;
      Check(lpTable->QueryRows(kBatch, 0, &batch), "the table cannot give its rows");
      // Frees each batch even when Fail leaves early; the moved rows now have null values and so
      // are not freed with it.
      const std::unique_ptr<SRowSet, decltype(&FreeProws)> owner(batch, FreeProws);
      if (!batch || batch->cRows == 0) break;
      taken.rows.reserve(taken.rows.size() + batch->cRows);
      for (ULONG i = 0; i < batch->cRows; ++i) {
        taken.rows.push_back(batch->aRow[i]);
        batch->aRow[i].lpProps = nullptr;  // moved: FreeProws leaves it
        batch->aRow[i].cValues = 0;
      }
      // A `crowsMax` of 0 means no limit; otherwise the count is checked after each batch, so with
      // 300 allowed and 600 rows, the second batch brings 512 and fails.
      if (crowsMax > 0 && taken.rows.size() > static_cast<std::size_t>(crowsMax))
        pxmapi::Fail(MAPI_E_TABLE_TOO_BIG, "the table has more than the rows asked for");
    }
    LPVOID buffer = nullptr;
    Check(MAPIAllocateBuffer(static_cast<ULONG>(CbNewSRowSet(taken.rows.size())), &buffer), "out of memory");
    auto* rows = static_cast<LPSRowSet>(buffer);
    rows->cRows = static_cast<ULONG>(taken.rows.size());
    // Copies the SRow structures, so their value buffers now belong to the result; clearing
    // `taken` keeps its destructor from freeing them, while a failed allocation still leaves them
    // to it.
    if (!taken.rows.empty()) std::memcpy(rows->aRow, taken.rows.data(), taken.rows.size() * sizeof(SRow));
    taken.rows.clear();
    *lppRows = rows;
  });
}
