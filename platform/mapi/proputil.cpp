/*
 * Provides the MAPI property utilities: counting, copying, comparing, searching, sizing,
 * relocating and checking SPropValue arrays. Walk is the core. It visits every pointer a value
 * holds and takes memory from an allocator functor: Counter only sums the sizes, Bump carves them
 * from one block, and PropCopyMore's lambda calls AllocateMore. CountValues and CopyValues make
 * the same sequence of allocator calls with the same alignments, so the total Counter reaches is
 * exactly what Bump uses. CompareValues orders two values of one type and backs LPropCompareProp
 * and FPropCompareProp. The FBad functions inspect tags and values without changing them.
 */
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "mapitable.h"
#include "mapiutil.h"
#include "mapix.h"
#include "propvalue.h"

namespace pxmapi {
namespace {

// Rounds n up to a multiple of a power-of-two alignment. For example, AlignTo(5, 4) is (5 + 3) &
// ~3, which is 8, while AlignTo(8, 4) stays 8 and an alignment of 1 returns n unchanged.
constexpr ULONG AlignTo(ULONG n, ULONG alignment) { return (n + alignment - 1) & ~(alignment - 1); }

// Fixed-size values carry no pointers.
bool IsFixedType(ULONG type) {
  // Walk returns straight away for these types, copying only the SPropValue itself. PT_OBJECT
  // counts as fixed here.
  switch (type) {
    case PT_UNSPECIFIED:
    case PT_NULL:
    case PT_I2:
    case PT_LONG:
    case PT_R4:
    case PT_DOUBLE:
    case PT_CURRENCY:
    case PT_APPTIME:
    case PT_ERROR:
    case PT_BOOLEAN:
    case PT_OBJECT:
    case PT_I8:
    case PT_SYSTIME: return true;
    default: return false;
  }
}

// Counts WCHARs up to the terminating zero. text must not be null.
std::size_t UnicodeLength(LPCWSTR text) {
  std::size_t n = 0;
  while (text[n]) ++n;
  return n;
}

// Walks the memory a value points to, copying it into blocks from `alloc` when `dst` is set,
// or only asking `alloc` for the sizes when it is null (counting). `alloc(bytes)` returns the
// block or null when memory runs out.
template <class Alloc>
SCODE Walk(const SPropValue& src, SPropValue* dst, Alloc& alloc) {
  const bool copy = dst != nullptr;
  // Copying the whole value first carries over the tag, fixed fields and array counts. Only the
  // pointers are overwritten below.
  if (copy) *dst = src;
  auto block = [&](const void* from, std::size_t bytes, ULONG alignment, void*& to) -> SCODE {
    // A block larger than 0x7FFFFFFF bytes is refused, which keeps every size within ULONG.
    if (bytes > 0x7FFFFFFFu) return MAPI_E_INVALID_PARAMETER;
    // alloc is called in both modes, so the counter sees each block at the same point in the
    // sequence as Bump will. The bytes are copied only when copying.
    to = alloc(static_cast<ULONG>(bytes), alignment);
    if (!to) return MAPI_E_NOT_ENOUGH_MEMORY;
    if (copy && bytes) std::memcpy(to, from, bytes);
    return S_OK;
  };
  auto array = [&](ULONG n, const void* from, std::size_t elementSize, ULONG alignment, void*& to) -> SCODE {
    to = nullptr;
    // An empty array takes no memory and leaves a null pointer, even if the source pointer was
    // set. For example, a binary with cb 0 copies with lpb null.
    if (n == 0) return S_OK;
    if (!from) return MAPI_E_INVALID_PARAMETER;
    return block(from, std::size_t{n} * elementSize, alignment, to);
  };
  auto string8 = [&](LPSTR from, LPSTR* to) -> SCODE {
    // A null text takes no memory, and the destination keeps the null pointer copied from src.
    if (!from) return S_OK;
    void* p = nullptr;
    // The size includes the terminator, so "abc" takes 4 bytes with alignment 1.
    if (const SCODE sc = block(from, std::strlen(from) + 1, 1, p); FAILED(sc)) return sc;
    if (copy) *to = static_cast<LPSTR>(p);
    return S_OK;
  };
  auto unicode = [&](LPWSTR from, LPWSTR* to) -> SCODE {
    if (!from) return S_OK;
    void* p = nullptr;
    // The size includes the terminating WCHAR, so L"ab" takes 6 bytes, aligned as WCHAR.
    if (const SCODE sc = block(from, (UnicodeLength(from) + 1) * sizeof(WCHAR), alignof(WCHAR), p); FAILED(sc))
      return sc;
    if (copy) *to = static_cast<LPWSTR>(p);
    return S_OK;
  };
  auto binary = [&](const SBinary& from, SBinary* to) -> SCODE {
    void* p = nullptr;
    if (const SCODE sc = array(from.cb, from.lpb, 1, 1, p); FAILED(sc)) return sc;
    if (copy) to->lpb = static_cast<LPBYTE>(p);
    return S_OK;
  };
  // Copies a multi-valued array of plain elements.
  auto plain = [&](auto& srcArray, auto& dstArray, auto pointerMember) -> SCODE {
    void* p = nullptr;
    using Element = std::remove_pointer_t<std::remove_reference_t<decltype(srcArray.*pointerMember)>>;
    if (const SCODE sc = array(srcArray.cValues, srcArray.*pointerMember, sizeof(Element), alignof(Element), p);
        FAILED(sc))
      return sc;
    if (copy) dstArray.*pointerMember = static_cast<Element*>(p);
    return S_OK;
  };

  const ULONG type = PROP_TYPE(src.ulPropTag);
  if (IsFixedType(type)) return S_OK;
  // While only counting there is no destination, so the lambdas write into scratch, which is never
  // read.
  PV* out = copy ? &dst->Value : nullptr;
  PV scratch{};
  if (!out) out = &scratch;
  switch (type) {
    case PT_STRING8: return string8(src.Value.lpszA, &out->lpszA);
    case PT_UNICODE: return unicode(src.Value.lpszW, &out->lpszW);
    case PT_BINARY: return binary(src.Value.bin, &out->bin);
    case PT_CLSID: {
      // A null GUID pointer takes no memory, as a null text does.
      if (!src.Value.lpguid) return S_OK;
      void* p = nullptr;
      if (const SCODE sc = block(src.Value.lpguid, sizeof(GUID), alignof(GUID), p); FAILED(sc)) return sc;
      if (copy) out->lpguid = static_cast<LPGUID>(p);
      return S_OK;
    }
    case PT_MV_I2: return plain(src.Value.MVi, out->MVi, &SShortArray::lpi);
    case PT_MV_LONG: return plain(src.Value.MVl, out->MVl, &SLongArray::lpl);
    case PT_MV_R4: return plain(src.Value.MVflt, out->MVflt, &SRealArray::lpflt);
    case PT_MV_DOUBLE: return plain(src.Value.MVdbl, out->MVdbl, &SDoubleArray::lpdbl);
    case PT_MV_CURRENCY: return plain(src.Value.MVcur, out->MVcur, &SCurrencyArray::lpcur);
    case PT_MV_APPTIME: return plain(src.Value.MVat, out->MVat, &SAppTimeArray::lpat);
    case PT_MV_SYSTIME: return plain(src.Value.MVft, out->MVft, &SDateTimeArray::lpft);
    case PT_MV_I8: return plain(src.Value.MVli, out->MVli, &SLargeIntegerArray::lpli);
    case PT_MV_CLSID: return plain(src.Value.MVguid, out->MVguid, &SGuidArray::lpguid);
    case PT_MV_STRING8: {
      // The pointer array is allocated before the texts it points to. When copying, each element
      // of the new array is then pointed at its own copied text. Counting visits the texts in the
      // same order.
      if (const SCODE sc = plain(src.Value.MVszA, out->MVszA, &SLPSTRArray::lppszA); FAILED(sc)) return sc;
      for (ULONG i = 0; i < src.Value.MVszA.cValues; ++i) {
        LPSTR ignored = nullptr;
        if (const SCODE sc = string8(src.Value.MVszA.lppszA[i], copy ? &out->MVszA.lppszA[i] : &ignored); FAILED(sc))
          return sc;
      }
      return S_OK;
    }
    case PT_MV_UNICODE: {
      if (const SCODE sc = plain(src.Value.MVszW, out->MVszW, &SWStringArray::lppszW); FAILED(sc)) return sc;
      for (ULONG i = 0; i < src.Value.MVszW.cValues; ++i) {
        LPWSTR ignored = nullptr;
        if (const SCODE sc = unicode(src.Value.MVszW.lppszW[i], copy ? &out->MVszW.lppszW[i] : &ignored); FAILED(sc))
          return sc;
      }
      return S_OK;
    }
    case PT_MV_BINARY: {
      if (const SCODE sc = plain(src.Value.MVbin, out->MVbin, &SBinaryArray::lpbin); FAILED(sc)) return sc;
      for (ULONG i = 0; i < src.Value.MVbin.cValues; ++i) {
        SBinary ignored{};
        if (const SCODE sc = binary(src.Value.MVbin.lpbin[i], copy ? &out->MVbin.lpbin[i] : &ignored); FAILED(sc))
          return sc;
      }
      return S_OK;
    }
    // Unknown types make the whole count or copy fail.
    default: return MAPI_E_INVALID_PARAMETER;
  }
}

// Hands out consecutive pieces of one block, each aligned as its contents need (texts and
// bytes not at all), so that a copy is as compact as MAPI's.
struct Bump {
  // start is the block's base. CopyValues starts offset past its SPropValue array. The block must
  // be at least as large as the total Counter reached for the same values.
  std::byte* start;
  ULONG offset;
  void* operator()(ULONG bytes, ULONG alignment) {
    // For example, offset 10 with alignment 8 moves to 16, and a 4-byte piece then leaves offset
    // at 20.
    offset = AlignTo(offset, alignment);
    void* p = start + offset;
    offset += bytes;
    return p;
  }
};

// Only adds up the sizes, aligned as Bump aligns them; hands out a harmless address that is
// never written.
struct Counter {
  ULONG total = 0;
  std::byte dummy{};
  void* operator()(ULONG bytes, ULONG alignment) {
    // total advances exactly as Bump's offset would, alignment padding included.
    total = AlignTo(total, alignment) + bytes;
    return &dummy;
  }
};

std::string_view View(const SBinary& bin) {
  // A null lpb gives an empty view whatever cb says.
  return std::string_view(reinterpret_cast<const char*>(bin.lpb), bin.lpb ? bin.cb : 0);
}

template <class T>
int Order(const T& a, const T& b) {
  // Only operator< is used, and the result is always -1, 0 or 1.
  return a < b ? -1 : (b < a ? 1 : 0);
}

int CompareBytes(std::string_view a, std::string_view b) {
  // The comparison is lexicographic by byte, and a shorter prefix sorts first: "ab" comes before
  // "abc".
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Case counts, as in MAPI's comparisons; only a fuzzy level (FL_IGNORECASE, FL_LOOSE) folds.
int CompareString8(LPCSTR a, LPCSTR b) {
  // A null text sorts before any non-null one, and two nulls are equal: Order(false, true) is -1.
  if (!a || !b) return Order(a != nullptr, b != nullptr);
  // The comparison uses the user's default locale with no flags. Equal strings and a failed call
  // (return 0) both give 0.
  switch (CompareStringA(LOCALE_USER_DEFAULT, 0, a, -1, b, -1)) {
    case CSTR_LESS_THAN: return -1;
    case CSTR_GREATER_THAN: return 1;
    default: return 0;
  }
}

int CompareUnicode(LPCWSTR a, LPCWSTR b) {
  // The comparison is by UTF-16 code unit, not by locale as for 8-bit texts.
  if (!a || !b) return Order(a != nullptr, b != nullptr);
  const int c = UnicodeView(a).compare(UnicodeView(b));
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Compares multi-valued arrays element by element, then by count.
template <class T, class Cmp>
int CompareArrays(ULONG na, const T* a, ULONG nb, const T* b, Cmp cmp) {
  // For example, {1, 2} against {1, 2, 3} has equal first elements, so Order(2, 3) gives -1.
  const ULONG n = std::min(na, nb);
  for (ULONG i = 0; i < n; ++i)
    if (const int c = cmp(a[i], b[i]); c != 0) return c;
  return Order(na, nb);
}

// Joins the two halves into one 64-bit count so that times order numerically.
ULONGLONG FileTimeValue(const FILETIME& ft) { return (ULONGLONG{ft.dwHighDateTime} << 32) | ft.dwLowDateTime; }

// A multi-valued property holds at least one value; MAPI refuses one with none.
bool IsEmptyMultiValued(const SPropValue& value) {
  const ULONG type = PROP_TYPE(value.ulPropTag);
  // Every multi-valued array starts with its count.
  return (type & MV_FLAG) && value.Value.MVl.cValues == 0;
}

// What ScCountProps and ScCopyProps refuse, as MAPI's do: no values, a value without a type
// of its own (PT_NULL, PT_UNSPECIFIED), a multi-valued property without values and a text
// that is a null pointer.
SCODE CheckCopyable(int count, const SPropValue* props) {
  // A count of zero or less is refused, so ScCountProps and ScCopyProps do not accept an empty
  // set.
  if (count <= 0 || !props) return MAPI_E_INVALID_PARAMETER;
  for (int i = 0; i < count; ++i) {
    const PV& v = props[i].Value;
    if (IsEmptyMultiValued(props[i])) return MAPI_E_INVALID_PARAMETER;
    switch (PROP_TYPE(props[i].ulPropTag)) {
      case PT_NULL:
      case PT_UNSPECIFIED: return MAPI_E_INVALID_PARAMETER;
      case PT_STRING8:
        if (!v.lpszA) return MAPI_E_INVALID_PARAMETER;
        break;
      case PT_UNICODE:
        if (!v.lpszW) return MAPI_E_INVALID_PARAMETER;
        break;
      case PT_MV_STRING8:
        // A null pointer array is skipped here. When its count is nonzero, Walk refuses it later.
        for (ULONG j = 0; v.MVszA.lppszA && j < v.MVszA.cValues; ++j)
          if (!v.MVszA.lppszA[j]) return MAPI_E_INVALID_PARAMETER;
        break;
      case PT_MV_UNICODE:
        for (ULONG j = 0; v.MVszW.lppszW && j < v.MVszW.cValues; ++j)
          if (!v.MVszW.lppszW[j]) return MAPI_E_INVALID_PARAMETER;
        break;
      default: break;
    }
  }
  return S_OK;
}

}  // namespace

std::u16string_view UnicodeView(LPCWSTR text) {
  return std::u16string_view(reinterpret_cast<const char16_t*>(text), UnicodeLength(text));
}

// The total starts with the SPropValue array itself, and each value's data is added after it.
// bytes is zeroed first, so it stays 0 on failure.
SCODE CountValues(ULONG count, const SPropValue* props, ULONG& bytes) {
  bytes = 0;
  if (count && !props) return MAPI_E_INVALID_PARAMETER;
  Counter counter;
  counter.total = static_cast<ULONG>(count * sizeof(SPropValue));
  for (ULONG i = 0; i < count; ++i)
    if (const SCODE sc = Walk(props[i], nullptr, counter); FAILED(sc)) return sc;
  bytes = counter.total;
  return S_OK;
}

// The values are written at the start of dst, and their data follows at Bump's aligned offsets.
// used receives the final offset, which equals CountValues's total for the same input.
SCODE CopyValues(ULONG count, const SPropValue* props, void* dst, ULONG* used) {
  if (!dst || (count && !props)) return MAPI_E_INVALID_PARAMETER;
  auto* array = static_cast<SPropValue*>(dst);
  Bump bump{static_cast<std::byte*>(dst), static_cast<ULONG>(count * sizeof(SPropValue))};
  for (ULONG i = 0; i < count; ++i)
    if (const SCODE sc = Walk(props[i], &array[i], bump); FAILED(sc)) return sc;
  if (used) *used = bump.offset;
  return S_OK;
}

SCODE CopyToBlock(ULONG count, const SPropValue* props, PropBlock& out) {
  ULONG bytes = 0;
  if (const SCODE sc = CountValues(count, props, bytes); FAILED(sc)) return sc;
  // At least one byte is allocated, so a count of zero still gets storage. out is left untouched
  // on any failure.
  auto storage = std::unique_ptr<std::byte[]>(new (std::nothrow) std::byte[bytes ? bytes : 1]);
  if (!storage) return MAPI_E_NOT_ENOUGH_MEMORY;
  if (const SCODE sc = CopyValues(count, props, storage.get(), nullptr); FAILED(sc)) return sc;
  out.props = reinterpret_cast<SPropValue*>(storage.get());
  out.count = count;
  out.storage = std::move(storage);
  return S_OK;
}

void FoldUpper(std::string_view text, std::string& out) {
  out.assign(text);
  // CharUpperBuffA counts in DWORD; a longer text is folded in parts.
  for (std::size_t at = 0; at < out.size();) {
    const std::size_t n = std::min<std::size_t>(out.size() - at, 0xFFFFFFFFu);
    CharUpperBuffA(out.data() + at, static_cast<DWORD>(n));
    at += n;
  }
}

int CompareValues(const SPropValue& a, const SPropValue& b) {
  const ULONG ta = PROP_TYPE(a.ulPropTag), tb = PROP_TYPE(b.ulPropTag);
  // Values of different types are ordered by type code alone.
  if (ta != tb) return Order(ta, tb);
  const PV& x = a.Value;
  const PV& y = b.Value;
  switch (ta) {
    case PT_I2: return Order(x.i, y.i);
    case PT_LONG: return Order(x.l, y.l);
    // Only operator< is used, so a NaN compares equal to any value.
    case PT_R4: return Order(x.flt, y.flt);
    case PT_DOUBLE:
    case PT_APPTIME: return Order(x.dbl, y.dbl);
    case PT_CURRENCY: return Order(x.cur.int64, y.cur.int64);
    case PT_I8: return Order(x.li.QuadPart, y.li.QuadPart);
    case PT_SYSTIME: return Order(FileTimeValue(x.ft), FileTimeValue(y.ft));
    // Any nonzero value is true, so 1 and 2 compare equal.
    case PT_BOOLEAN: return Order(x.b != 0, y.b != 0);
    // Error codes are compared as unsigned numbers.
    case PT_ERROR: return Order(static_cast<ULONG>(x.err), static_cast<ULONG>(y.err));
    case PT_STRING8: return CompareString8(x.lpszA, y.lpszA);
    case PT_UNICODE: return CompareUnicode(x.lpszW, y.lpszW);
    case PT_BINARY: return CompareBytes(View(x.bin), View(y.bin));
    case PT_CLSID:
      // A null GUID sorts first. Otherwise the 16 bytes are compared in memory order.
      if (!x.lpguid || !y.lpguid) return Order(x.lpguid != nullptr, y.lpguid != nullptr);
      return CompareBytes(std::string_view(reinterpret_cast<const char*>(x.lpguid), sizeof(GUID)),
                          std::string_view(reinterpret_cast<const char*>(y.lpguid), sizeof(GUID)));
    // Only these multi-valued types are ordered element by element; the default comment below
    // covers the rest.
    case PT_MV_LONG: return CompareArrays(x.MVl.cValues, x.MVl.lpl, y.MVl.cValues, y.MVl.lpl, Order<LONG>);
    case PT_MV_I2: return CompareArrays(x.MVi.cValues, x.MVi.lpi, y.MVi.cValues, y.MVi.lpi, Order<short>);
    case PT_MV_STRING8:
      return CompareArrays(x.MVszA.cValues, x.MVszA.lppszA, y.MVszA.cValues, y.MVszA.lppszA, CompareString8);
    case PT_MV_BINARY:
      return CompareArrays(x.MVbin.cValues, x.MVbin.lpbin, y.MVbin.cValues, y.MVbin.lpbin,
                           [](const SBinary& p, const SBinary& q) { return CompareBytes(View(p), View(q)); });
    default: return 0;  // PT_NULL, PT_OBJECT and arrays without an order compare equal
  }
}

bool Relate(int c, ULONG relop) {
  // An unknown relation, RELOP_RE included, gives false. FPropCompareProp handles RELOP_RE before
  // calling this.
  switch (relop) {
    case RELOP_LT: return c < 0;
    case RELOP_LE: return c <= 0;
    case RELOP_GT: return c > 0;
    case RELOP_GE: return c >= 0;
    case RELOP_EQ: return c == 0;
    case RELOP_NE: return c != 0;
    default: return false;
  }
}

}  // namespace pxmapi

using namespace pxmapi;

LPSPropValue STDAPICALLTYPE PpropFindProp(LPSPropValue rgprop, ULONG cprop, ULONG ulPropTag) {
  if (!rgprop) return nullptr;
  // A PT_UNSPECIFIED tag matches by ID alone. Any other tag must match in full. The first match is
  // returned.
  const bool byId = PROP_TYPE(ulPropTag) == PT_UNSPECIFIED;
  for (ULONG i = 0; i < cprop; ++i) {
    if (byId ? PROP_ID(rgprop[i].ulPropTag) == PROP_ID(ulPropTag) : rgprop[i].ulPropTag == ulPropTag) return &rgprop[i];
  }
  return nullptr;
}

// Texts (PT_STRING8) and bytes only, as MAPI's: any other type contains nothing.
BOOL STDAPICALLTYPE FPropContainsProp(LPSPropValue lpSPropValueDst, LPSPropValue lpSPropValueSrc, ULONG ulFuzzyLevel) {
  if (!lpSPropValueDst || !lpSPropValueSrc) return FALSE;
  const ULONG type = PROP_TYPE(lpSPropValueDst->ulPropTag);
  if (type != PROP_TYPE(lpSPropValueSrc->ulPropTag)) return FALSE;
  // The low 16 bits pick the match mode that is passed to Contains. The high bits carry the
  // folding flags tested below.
  const ULONG how = ulFuzzyLevel & 0xFFFFu;
  switch (type) {
    case PT_STRING8: {
      const LPCSTR hay = lpSPropValueDst->Value.lpszA, needle = lpSPropValueSrc->Value.lpszA;
      if (!hay || !needle) return FALSE;
      // Without FL_IGNORECASE or FL_LOOSE the search is case-sensitive.
      if (!(ulFuzzyLevel & (FL_IGNORECASE | FL_LOOSE))) return Contains<char>(hay, needle, how);
      // Both texts are folded to upper case so that they fold alike.
      std::string foldedHay, foldedNeedle;
      FoldUpper(hay, foldedHay);
      FoldUpper(needle, foldedNeedle);
      return Contains<char>(foldedHay, foldedNeedle, how);
    }
    case PT_BINARY: {
      const SBinary& hay = lpSPropValueDst->Value.bin;
      const SBinary& needle = lpSPropValueSrc->Value.bin;
      // A nonzero count with a null pointer is refused. A zero count with a null pointer is an
      // empty view.
      if ((hay.cb && !hay.lpb) || (needle.cb && !needle.lpb)) return FALSE;
      return Contains(View(hay), View(needle), how);  // case never folds for bytes
    }
    default: return FALSE;
  }
}

LONG STDAPICALLTYPE LPropCompareProp(LPSPropValue lpSPropValueA, LPSPropValue lpSPropValueB) {
  // A null value sorts before a non-null one.
  if (!lpSPropValueA || !lpSPropValueB) return Order(lpSPropValueA != nullptr, lpSPropValueB != nullptr);
  return CompareValues(*lpSPropValueA, *lpSPropValueB);
}

BOOL STDAPICALLTYPE FPropCompareProp(LPSPropValue lpSPropValue1, ULONG ulRelOp, LPSPropValue lpSPropValue2) {
  if (!lpSPropValue1 || !lpSPropValue2) return FALSE;
  // Values of different types never relate, even under RELOP_NE: a PT_LONG against a PT_I2 gives
  // FALSE.
  if (PROP_TYPE(lpSPropValue1->ulPropTag) != PROP_TYPE(lpSPropValue2->ulPropTag)) return FALSE;
  if (ulRelOp == RELOP_RE) {
    if (PROP_TYPE(lpSPropValue1->ulPropTag) != PT_STRING8) return FALSE;
    if (!lpSPropValue1->Value.lpszA || !lpSPropValue2->Value.lpszA) return FALSE;
    // The second value is the pattern and the first is the text searched. Only 8-bit texts
    // qualify.
    return Pattern(lpSPropValue2->Value.lpszA).Search(lpSPropValue1->Value.lpszA);
  }
  return Relate(CompareValues(*lpSPropValue1, *lpSPropValue2), ulRelOp) ? TRUE : FALSE;
}

SCODE STDAPICALLTYPE PropCopyMore(LPSPropValue lpSPropValueDest, LPSPropValue lpSPropValueSrc,
                                  LPALLOCATEMORE lpfAllocMore, LPVOID lpvObject) {
  if (!lpSPropValueDest || !lpSPropValueSrc || !lpfAllocMore || !lpvObject) return MAPI_E_INVALID_PARAMETER;
  SCODE failure = S_OK;
  // Each piece is a separate AllocateMore call on lpvObject. A zero size is asked for as 1 byte,
  // and alignment is ignored. failure keeps AllocateMore's own code, which is returned in place of
  // Walk's generic out-of-memory.
  auto more = [&](ULONG bytes, ULONG) -> void* {
    void* p = nullptr;
    failure = lpfAllocMore(bytes ? bytes : 1, lpvObject, &p);
    return FAILED(failure) ? nullptr : p;
  };
  // Walk then reads the original pointers even while it overwrites the destination.
  const SPropValue source = *lpSPropValueSrc;  // the two may be the same value
  const SCODE sc = Walk(source, lpSPropValueDest, more);
  return FAILED(failure) ? failure : sc;
}

SCODE STDAPICALLTYPE ScCountProps(int cValues, LPSPropValue lpPropArray, ULONG* lpcb) {
  if (const SCODE sc = CheckCopyable(cValues, lpPropArray); FAILED(sc)) return sc;
  ULONG bytes = 0;
  const SCODE sc = CountValues(static_cast<ULONG>(cValues), lpPropArray, bytes);
  // lpcb is optional, and it is written only on success.
  if (SUCCEEDED(sc) && lpcb) *lpcb = bytes;
  return sc;
}

// lpcb receives the bytes actually used, which equals what ScCountProps reports.
SCODE STDAPICALLTYPE ScCopyProps(int cValues, LPSPropValue lpPropArray, LPVOID lpvDst, ULONG* lpcb) {
  if (const SCODE sc = CheckCopyable(cValues, lpPropArray); FAILED(sc)) return sc;
  return CopyValues(static_cast<ULONG>(cValues), lpPropArray, lpvDst, lpcb);
}

SCODE STDAPICALLTYPE ScDupPropset(int cValues, LPSPropValue lpPropArray, LPALLOCATEBUFFER lpAllocateBuffer,
                                  LPSPropValue* lppPropArray) {
  // Unlike ScCountProps, zero values are accepted. A null array with a positive count is refused
  // by CountValues.
  if (!lppPropArray || !lpAllocateBuffer || cValues < 0) return MAPI_E_INVALID_PARAMETER;
  *lppPropArray = nullptr;
  for (int i = 0; i < cValues && lpPropArray; ++i)
    if (IsEmptyMultiValued(lpPropArray[i])) return MAPI_E_INVALID_PARAMETER;
  return DupValues(static_cast<ULONG>(cValues), lpPropArray, lpAllocateBuffer, lppPropArray);
}

SCODE pxmapi::DupValues(ULONG count, const SPropValue* props, LPALLOCATEBUFFER allocate, LPSPropValue* copy) {
  *copy = nullptr;
  ULONG bytes = 0;
  if (const SCODE sc = CountValues(count, props, bytes); FAILED(sc)) return sc;
  LPVOID buffer = nullptr;
  // The allocate routine is called even when the count is zero, with a size of zero.
  if (const SCODE sc = allocate(bytes, &buffer); FAILED(sc)) return sc;
  if (!buffer) return MAPI_E_NOT_ENOUGH_MEMORY;
  CopyValues(count, props, buffer, nullptr);  // counted above: cannot fail now
  *copy = static_cast<LPSPropValue>(buffer);
  return S_OK;
}

void STDAPICALLTYPE FreeProws(LPSRowSet lpRows) {
  if (!lpRows) return;
  // Each row's property array is released before the row set that holds the pointers to them.
  for (ULONG i = 0; i < lpRows->cRows; ++i) MAPIFreeBuffer(lpRows->aRow[i].lpProps);
  MAPIFreeBuffer(lpRows);
}

void STDAPICALLTYPE FreePadrlist(LPADRLIST lpAdrList) {
  if (!lpAdrList) return;
  // Each entry's property array is released before the list that holds the pointers to them.
  for (ULONG i = 0; i < lpAdrList->cEntries; ++i) MAPIFreeBuffer(lpAdrList->aEntries[i].rgPropVals);
  MAPIFreeBuffer(lpAdrList);
}

namespace {

// Property types a tag may carry, single- or multi-valued: the fixed-size ones and those that
// point to their bytes.
bool IsKnownBaseType(ULONG type) {
  // MV_FLAG is stripped first, so a multi-valued tag passes when its base type does.
  const ULONG base = type & ~MV_FLAG;
  return IsFixedType(base) || base == PT_STRING8 || base == PT_UNICODE || base == PT_CLSID || base == PT_BINARY;
}

template <class T>
ULONG Sum(ULONG n, const T* items, ULONG (*size)(const T&)) {
  ULONG total = 0;
  // A null item array sums to 0 whatever the count.
  for (ULONG i = 0; items && i < n; ++i) total += size(items[i]);
  return total;
}

// The size includes the terminator, and a null text counts 0.
ULONG TextSize(const LPSTR& text) { return text ? static_cast<ULONG>(std::strlen(text) + 1) : 0; }
ULONG UnicodeSize(const LPWSTR& text) {
  return text ? static_cast<ULONG>((UnicodeView(text).size() + 1) * sizeof(WCHAR)) : 0;
}
ULONG BinarySize(const SBinary& bin) { return bin.cb; }

// Moves a pointer from the block at `from` to the same offset in the block at `to`.
template <class T>
void Relocate(T*& p, const std::byte* from, std::byte* to) {
  // A pointer keeps its offset within the block: from + 64 becomes to + 64. Null pointers stay
  // null.
  if (p) p = reinterpret_cast<T*>(to + (reinterpret_cast<const std::byte*>(p) - from));
}

}  // namespace

// Only the data a value holds or points to is counted, not the SPropValue itself. Text arrays sum
// their texts without the pointer array, and PT_BOOLEAN counts as an unsigned short.
ULONG STDAPICALLTYPE UlPropSize(LPSPropValue lpProp) {
  if (!lpProp) return 0;
  const PV& v = lpProp->Value;
  switch (PROP_TYPE(lpProp->ulPropTag)) {
    case PT_I2: return sizeof(short);
    case PT_BOOLEAN: return sizeof(unsigned short);
    case PT_LONG: return sizeof(LONG);
    case PT_ERROR: return sizeof(SCODE);
    case PT_R4: return sizeof(float);
    case PT_DOUBLE:
    case PT_APPTIME: return sizeof(double);
    case PT_CURRENCY: return sizeof(CY);
    case PT_SYSTIME: return sizeof(FILETIME);
    case PT_I8: return sizeof(LARGE_INTEGER);
    case PT_CLSID: return sizeof(GUID);
    case PT_STRING8: return TextSize(v.lpszA);
    case PT_UNICODE: return UnicodeSize(v.lpszW);
    case PT_BINARY: return v.bin.cb;
    case PT_MV_I2: return v.MVi.cValues * sizeof(short);
    case PT_MV_LONG: return v.MVl.cValues * sizeof(LONG);
    case PT_MV_R4: return v.MVflt.cValues * sizeof(float);
    case PT_MV_DOUBLE: return v.MVdbl.cValues * sizeof(double);
    case PT_MV_APPTIME: return v.MVat.cValues * sizeof(double);
    case PT_MV_CURRENCY: return v.MVcur.cValues * sizeof(CY);
    case PT_MV_SYSTIME: return v.MVft.cValues * sizeof(FILETIME);
    case PT_MV_I8: return v.MVli.cValues * sizeof(LARGE_INTEGER);
    case PT_MV_CLSID: return v.MVguid.cValues * sizeof(GUID);
    case PT_MV_STRING8: return Sum(v.MVszA.cValues, v.MVszA.lppszA, TextSize);
    case PT_MV_UNICODE: return Sum(v.MVszW.cValues, v.MVszW.lppszW, UnicodeSize);
    case PT_MV_BINARY: return Sum(v.MVbin.cValues, v.MVbin.lpbin, BinarySize);
    default: return 0;  // PT_NULL, PT_OBJECT and unknown types have no data of their own
  }
}

LPSPropValue STDAPICALLTYPE LpValFindProp(ULONG ulPropTag, ULONG cValues, LPSPropValue lpPropArray) {
  if (!lpPropArray) return nullptr;
  // Matches by ID only, ignoring the type. The argument order differs from PpropFindProp.
  for (ULONG i = 0; i < cValues; ++i)
    if (PROP_ID(lpPropArray[i].ulPropTag) == PROP_ID(ulPropTag)) return &lpPropArray[i];
  return nullptr;
}

SCODE STDAPICALLTYPE ScRelocProps(int cValues, LPSPropValue lpPropArray, LPVOID lpvBaseOld, LPVOID lpvBaseNew,
                                  ULONG* lpcb) {
  // The pointers are rewritten in place in lpPropArray, which must already hold the values being
  // moved.
  if (cValues <= 0 || !lpPropArray || !lpvBaseOld || !lpvBaseNew) return MAPI_E_INVALID_PARAMETER;
  const auto* from = static_cast<const std::byte*>(lpvBaseOld);
  auto* to = static_cast<std::byte*>(lpvBaseNew);
  for (int i = 0; i < cValues; ++i) {
    PV& v = lpPropArray[i].Value;
    // An array is moved before its elements are read: it is only valid at its new place.
    switch (PROP_TYPE(lpPropArray[i].ulPropTag)) {
      case PT_CLSID: Relocate(v.lpguid, from, to); break;
      case PT_STRING8: Relocate(v.lpszA, from, to); break;
      case PT_UNICODE: Relocate(v.lpszW, from, to); break;
      case PT_BINARY: Relocate(v.bin.lpb, from, to); break;
      case PT_MV_I2: Relocate(v.MVi.lpi, from, to); break;
      case PT_MV_LONG: Relocate(v.MVl.lpl, from, to); break;
      case PT_MV_R4: Relocate(v.MVflt.lpflt, from, to); break;
      case PT_MV_DOUBLE: Relocate(v.MVdbl.lpdbl, from, to); break;
      case PT_MV_CURRENCY: Relocate(v.MVcur.lpcur, from, to); break;
      case PT_MV_APPTIME: Relocate(v.MVat.lpat, from, to); break;
      case PT_MV_SYSTIME: Relocate(v.MVft.lpft, from, to); break;
      case PT_MV_I8: Relocate(v.MVli.lpli, from, to); break;
      case PT_MV_CLSID: Relocate(v.MVguid.lpguid, from, to); break;
      case PT_MV_STRING8:
        Relocate(v.MVszA.lppszA, from, to);
        for (ULONG j = 0; v.MVszA.lppszA && j < v.MVszA.cValues; ++j) Relocate(v.MVszA.lppszA[j], from, to);
        break;
      case PT_MV_UNICODE:
        Relocate(v.MVszW.lppszW, from, to);
        for (ULONG j = 0; v.MVszW.lppszW && j < v.MVszW.cValues; ++j) Relocate(v.MVszW.lppszW[j], from, to);
        break;
      case PT_MV_BINARY:
        Relocate(v.MVbin.lpbin, from, to);
        for (ULONG j = 0; v.MVbin.lpbin && j < v.MVbin.cValues; ++j) Relocate(v.MVbin.lpbin[j].lpb, from, to);
        break;
      default: break;
    }
  }
  if (!lpcb) return S_OK;
  ULONG bytes = 0;
  // The sizes are read through the moved pointers, so the new block must already hold the data.
  const SCODE sc = CountValues(static_cast<ULONG>(cValues), lpPropArray, bytes);
  if (SUCCEEDED(sc)) *lpcb = bytes;
  return sc;
}

BOOL STDAPICALLTYPE FBadRglpszA(LPSTR* lppszA, ULONG cStrings) {
  // A null array is bad even when the count is zero.
  if (!lppszA) return TRUE;
  for (ULONG i = 0; i < cStrings; ++i)
    if (!lppszA[i]) return TRUE;
  return FALSE;
}

BOOL STDAPICALLTYPE FBadRglpszW(LPWSTR* lppszW, ULONG cStrings) {
  if (!lppszW) return TRUE;
  for (ULONG i = 0; i < cStrings; ++i)
    if (!lppszW[i]) return TRUE;
  return FALSE;
}

// The result is nonzero for a tag whose type is not known.
ULONG STDAPICALLTYPE FBadPropTag(ULONG ulPropTag) { return IsKnownBaseType(PROP_TYPE(ulPropTag)) ? FALSE : TRUE; }

ULONG STDAPICALLTYPE FBadProp(LPSPropValue lpprop) {
  if (!lpprop || FBadPropTag(lpprop->ulPropTag)) return TRUE;
  const PV& v = lpprop->Value;
  const ULONG type = PROP_TYPE(lpprop->ulPropTag);
  // A multi-valued array with values must point to them; the same count starts every array.
  if ((type & MV_FLAG) && v.MVl.cValues && !v.MVl.lpl) return TRUE;
  switch (type) {
    case PT_STRING8: return v.lpszA ? FALSE : TRUE;
    case PT_UNICODE: return v.lpszW ? FALSE : TRUE;
    // Unlike a copy, a value check refuses a null GUID pointer.
    case PT_CLSID: return v.lpguid ? FALSE : TRUE;
    case PT_BINARY: return v.bin.cb && !v.bin.lpb ? TRUE : FALSE;
    case PT_MV_STRING8: return v.MVszA.cValues && FBadRglpszA(v.MVszA.lppszA, v.MVszA.cValues) ? TRUE : FALSE;
    case PT_MV_UNICODE: return v.MVszW.cValues && FBadRglpszW(v.MVszW.lppszW, v.MVszW.cValues) ? TRUE : FALSE;
    case PT_MV_BINARY:
      // The check above guarantees lpbin is non-null whenever this loop runs.
      for (ULONG i = 0; i < v.MVbin.cValues; ++i)
        if (v.MVbin.lpbin[i].cb && !v.MVbin.lpbin[i].lpb) return TRUE;
      return FALSE;
    default: return FALSE;
  }
}

ULONG STDAPICALLTYPE FBadRow(LPSRow lprow) {
  // A row with no values may have a null property pointer.
  if (!lprow || (lprow->cValues && !lprow->lpProps)) return TRUE;
  for (ULONG i = 0; i < lprow->cValues; ++i)
    if (FBadProp(&lprow->lpProps[i])) return TRUE;
  return FALSE;
}

ULONG STDAPICALLTYPE FBadRowSet(LPSRowSet lpRowSet) {
  // A row set with no rows is good.
  if (!lpRowSet) return TRUE;
  for (ULONG i = 0; i < lpRowSet->cRows; ++i)
    if (FBadRow(&lpRowSet->aRow[i])) return TRUE;
  return FALSE;
}

// A column holds a value or an error in its place, never the error type as a column of its own.
ULONG STDAPICALLTYPE FBadColumnSet(LPSPropTagArray lpptaCols) {
  if (!lpptaCols) return TRUE;
  for (ULONG i = 0; i < lpptaCols->cValues; ++i) {
    const ULONG tag = lpptaCols->aulPropTag[i];
    // A PT_ERROR tag is refused here even though FBadPropTag accepts PT_ERROR.
    if (PROP_TYPE(tag) == PT_ERROR || FBadPropTag(tag)) return TRUE;
  }
  return FALSE;
}
