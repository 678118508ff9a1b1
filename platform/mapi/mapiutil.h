// MAPI's property utilities: finding, comparing and copying property values, freeing row
// sets and address lists, and the fixed-size declarations of MAPI's counted structures.
#pragma once

#include "mapicode.h"
#include "mapidefs.h"

// Fixed-size twins of MAPI's counted structures, for declaring them on the stack or as
// constants; cast their address to the plain structure's pointer type.
#define SizedSSortOrderSet(n, name) \
  struct _SSortOrderSet_##name {    \
    ULONG cSorts;                   \
    ULONG cCategories;              \
    ULONG cExpanded;                \
    SSortOrder aSort[n];            \
  } name
#define SizedADRLIST(n, name) \
  struct _ADRLIST_##name {    \
    ULONG cEntries;           \
    ADRENTRY aEntries[n];     \
  } name
#define SizedSRowSet(n, name) \
  struct _SRowSet_##name {    \
    ULONG cRows;              \
    SRow aRow[n];             \
  } name
#define SizedSPropProblemArray(n, name) \
  struct _SPropProblemArray_##name {    \
    ULONG cProblem;                     \
    SPropProblem aProblem[n];           \
  } name
#define SizedENTRYID(n, name) \
  struct _ENTRYID_##name {    \
    BYTE abFlags[4];          \
    BYTE ab[n];               \
  } name
#define CbNewSPropProblemArray(n) (offsetof(SPropProblemArray, aProblem) + (n) * sizeof(SPropProblem))
#define CbSSortOrderSet(p) CbNewSSortOrderSet((p)->cSorts)
#define CbSRowSet(p) CbNewSRowSet((p)->cRows)
#define CbADRLIST(p) CbNewADRLIST((p)->cEntries)

// C linkage, as MAPI exports them: a client written in C links against them.
extern "C" {

// The first value in `rgprop` whose tag is `ulPropTag`; a tag of type PT_UNSPECIFIED matches
// by property ID alone. Null when there is none (or `rgprop` is null).
LPSPropValue STDAPICALLTYPE PpropFindProp(LPSPropValue rgprop, ULONG cprop, ULONG ulPropTag);

// TRUE when the value `lpSPropValueDst` contains `lpSPropValueSrc` as `ulFuzzyLevel` asks:
// the low word is FL_FULLSTRING, FL_PREFIX or FL_SUBSTRING; FL_IGNORECASE or FL_LOOSE in the
// high word fold case, for PT_STRING8 only (binaries always compare byte for byte). Both
// values must have the same type, PT_STRING8 or PT_BINARY (FALSE for any other, PT_UNICODE
// too, as in MAPI); a null string is never contained and contains nothing; the empty string
// is a prefix and a substring of every string.
BOOL STDAPICALLTYPE FPropContainsProp(LPSPropValue lpSPropValueDst, LPSPropValue lpSPropValueSrc, ULONG ulFuzzyLevel);

// Compares two values of the same type: less than zero, zero or greater than zero as the
// first is less than, equal to or greater than the second. Strings (PT_STRING8) compare in
// the user's locale with regard to case, as CompareStringA without flags; a null string
// comes before every other. Binaries compare byte for byte, a prefix before the longer
// value. Values of different types are ordered by their type.
LONG STDAPICALLTYPE LPropCompareProp(LPSPropValue lpSPropValueA, LPSPropValue lpSPropValueB);

// TRUE when `lpSPropValue1` `ulRelOp` `lpSPropValue2` holds (RELOP_LT ... RELOP_NE by
// LPropCompareProp; RELOP_RE: the first, a string, matches the second as an extended regular
// expression). FALSE for values of different types and for an unknown operator.
BOOL STDAPICALLTYPE FPropCompareProp(LPSPropValue lpSPropValue1, ULONG ulRelOp, LPSPropValue lpSPropValue2);

// Copies one value into `lpSPropValueDest`; its strings, binaries and arrays are allocated
// with `lpfAllocMore` linked to `lpvObject`.
SCODE STDAPICALLTYPE PropCopyMore(LPSPropValue lpSPropValueDest, LPSPropValue lpSPropValueSrc,
                                  LPALLOCATEMORE lpfAllocMore, LPVOID lpvObject);

// The bytes a deep copy of the `cValues` values takes: the array and everything it points to,
// packed as MAPI packs it (each piece aligned only as its type needs, texts and bytes not at
// all). MAPI_E_INVALID_PARAMETER for a count below 1, a value of type PT_NULL, PT_UNSPECIFIED
// or one that cannot be copied, a null text and a binary whose bytes are missing.
SCODE STDAPICALLTYPE ScCountProps(int cValues, LPSPropValue lpPropArray, ULONG* lpcb);
// Copies the values and everything they point to into `lpvDst`, which must hold at least what
// ScCountProps counted and be aligned for any type; `lpcb` (may be null) gets the bytes used.
// Refuses what ScCountProps refuses.
SCODE STDAPICALLTYPE ScCopyProps(int cValues, LPSPropValue lpPropArray, LPVOID lpvDst, ULONG* lpcb);
// Deep copy of the values into one buffer from `lpAllocateBuffer`, freed with one call.
SCODE STDAPICALLTYPE ScDupPropset(int cValues, LPSPropValue lpPropArray, LPALLOCATEBUFFER lpAllocateBuffer,
                                  LPSPropValue* lppPropArray);

// The bytes of the data a value holds or points to: its fixed-size value, a text with its
// terminator, a binary's bytes, every element of a multi-valued array (the texts and bytes of
// its elements, not their pointers). 0 for PT_NULL, PT_OBJECT and unknown types.
ULONG STDAPICALLTYPE UlPropSize(LPSPropValue lpProp);
// The first value in `lpPropArray` with the property ID of `ulPropTag`, whatever its type.
LPSPropValue STDAPICALLTYPE LpValFindProp(ULONG ulPropTag, ULONG cValues, LPSPropValue lpPropArray);
// Adjusts the pointers of values that ScCopyProps copied into the block at `lpvBaseOld` and
// that now lie in a copy of that block at `lpvBaseNew`; `lpcb` (may be null) gets the bytes
// they take.
SCODE STDAPICALLTYPE ScRelocProps(int cValues, LPSPropValue lpPropArray, LPVOID lpvBaseOld, LPVOID lpvBaseNew,
                                  ULONG* lpcb);

// Validation: TRUE (non-zero) when the argument is unfit. An array of texts is bad when it or
// one of its first `cStrings` texts is null; a tag when its type, multi-valued or not, is none
// of MAPI's; a value when its tag is bad or a pointer it needs is null; a row or row set when
// it or one of its values is bad; a column set when it is null or holds a bad tag or the
// single-valued PT_ERROR.
BOOL STDAPICALLTYPE FBadRglpszA(LPSTR* lppszA, ULONG cStrings);
BOOL STDAPICALLTYPE FBadRglpszW(LPWSTR* lppszW, ULONG cStrings);
ULONG STDAPICALLTYPE FBadPropTag(ULONG ulPropTag);
ULONG STDAPICALLTYPE FBadProp(LPSPropValue lpprop);
ULONG STDAPICALLTYPE FBadRow(LPSRow lprow);
ULONG STDAPICALLTYPE FBadRowSet(LPSRowSet lpRowSet);
ULONG STDAPICALLTYPE FBadColumnSet(LPSPropTagArray lpptaCols);

// Frees a row set handed out by a table: every row's values, then the set. Null is accepted.
void STDAPICALLTYPE FreeProws(LPSRowSet lpRows);
// Frees an address list the same way.
void STDAPICALLTYPE FreePadrlist(LPADRLIST lpAdrList);

// MAPI's utilities for clients: nothing to set up, and nothing to tear down, in this library;
// clients call them in pairs, as MAPI asks.
SCODE STDAPICALLTYPE ScInitMapiUtil(ULONG ulFlags);
void STDAPICALLTYPE DeinitMapiUtil();

// Reverses the bytes of each of `cWords` 16-bit words, or of `cLongs` 32-bit words, in place.
void STDAPICALLTYPE SwapPword(USHORT* pword, ULONG cWords);
void STDAPICALLTYPE SwapPlong(ULONG* plong, ULONG cLongs);
// `cb` bytes as upper-case hexadecimal digits, two a byte, and a terminating NUL into `sz`
// (2 * cb + 1 characters).
void STDAPICALLTYPE HexFromBin(LPBYTE pb, int cb, LPSTR sz);
// The bytes the hexadecimal digits of `sz` (either case) stand for, into `pb`: FALSE, with
// `pb` undefined, for a digit that is not hexadecimal or an odd count.
BOOL STDAPICALLTYPE FBinFromHex(LPSTR sz, LPBYTE pb);
// The number the decimal, or hexadecimal, digits at the start of `lpsz` write; digits stop at
// the first other character (a leading space included), so "" or " 4" give 0.
UINT STDAPICALLTYPE UFromSz(LPCSTR lpsz);
ULONG STDAPICALLTYPE UlFromSzHex(LPCSTR lpsz);
// The bytes of the data that the encoded text `lpszEnc` (three bytes for every four
// characters) decodes to, with room for a partial group.
ULONG STDAPICALLTYPE CbOfEncoded(LPCSTR lpszEnc);
// TRUE when `lpsz` is null or has no terminating NUL among its first `cchMax` characters.
BOOL STDAPICALLTYPE IsBadBoundedStringPtr(const void* lpsz, UINT cchMax);

// The allocator MAPI's objects use, COM's IMalloc, shared by the process (its reference count
// is not kept).
LPMALLOC STDAPICALLTYPE MAPIGetDefaultMalloc();

// One property of an object: a buffer of one value (free with MAPIFreeBuffer), or the error
// the object gave in its place (MAPI_E_NOT_FOUND when it has none).
HRESULT STDAPICALLTYPE HrGetOneProp(LPMAPIPROP lpMapiProp, ULONG ulPropTag, LPSPropValue* lppProp);
// Sets one property: the failure of the call or the problem the object reported for it.
HRESULT STDAPICALLTYPE HrSetOneProp(LPMAPIPROP lpMapiProp, LPSPropValue lpProp);
// TRUE when the object has the property; a tag of type PT_UNSPECIFIED matches by ID alone.
BOOL STDAPICALLTYPE FPropExists(LPMAPIPROP lpMapiProp, ULONG ulPropTag);
// Every row of a table in one row set (free with FreeProws): the columns, restriction and sort
// order are set first when given, and reading starts at the beginning. MAPI_E_TABLE_TOO_BIG
// when `crowsMax` is not 0 and the table has more rows.
HRESULT STDAPICALLTYPE HrQueryAllRows(LPMAPITABLE lpTable, LPSPropTagArray lpPropTags, LPSRestriction lpRestriction,
                                      LPSSortOrderSet lpSortOrderSet, LONG crowsMax, LPSRowSet* lppRows);

}  // extern "C"

// Access flags of a property data object and of each of its properties: one of IPROP_READONLY
// and IPROP_READWRITE, and for a property also one of IPROP_CLEAN and IPROP_DIRTY.
constexpr ULONG IPROP_READONLY = 0x00000001;
constexpr ULONG IPROP_READWRITE = 0x00000002;
constexpr ULONG IPROP_CLEAN = 0x00010000;
constexpr ULONG IPROP_DIRTY = 0x00020000;

// A property object kept in memory, with access control over the object and each property.
struct IPropData : IMAPIProp {
  virtual HRESULT STDMETHODCALLTYPE HrSetObjAccess(ULONG ulAccess) = 0;
  virtual HRESULT STDMETHODCALLTYPE HrSetPropAccess(LPSPropTagArray lpPropTagArray, ULONG* rgulAccess) = 0;
  virtual HRESULT STDMETHODCALLTYPE HrGetPropAccess(LPSPropTagArray* lppPropTagArray, ULONG** lprgulAccess) = 0;
  virtual HRESULT STDMETHODCALLTYPE HrAddObjProps(LPSPropTagArray lppPropTagArray,
                                                  LPSPropProblemArray* lprgulAccess) = 0;

 protected:
  ~IPropData() = default;
};
using LPPROPDATA = IPropData*;

extern "C" {
// A new, empty, read-write property data object answering `lpInterface` (IID_IMAPIPropData,
// IID_IMAPIProp, IID_IUnknown or null); what it hands out is allocated with the given
// routines. Changes take effect at once: SaveChanges has nothing to write.
SCODE STDAPICALLTYPE CreateIProp(LPCIID lpInterface, ALLOCATEBUFFER* lpAllocateBuffer, ALLOCATEMORE* lpAllocateMore,
                                 FREEBUFFER* lpFreeBuffer, LPVOID lpvReserved, LPPROPDATA* lppPropData);
}  // extern "C"
