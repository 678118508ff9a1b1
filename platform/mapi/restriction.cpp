/*
 * Compiles an SRestriction tree once into a tree of Restriction nodes and evaluates that tree
 * against rows, and builds per-column sort keys. Compile checks every node, gives each node its
 * own copy of its operand value, upper-cases case-insensitive ANSI patterns and builds RELOP_RE
 * expressions, so Matches only walks nodes and compares values. The helpers in the anonymous
 * namespace find a row's property, test a multi-valued value element by element against a
 * single-valued operand, and compute the size RES_SIZE tests. MakeSortKey turns one column value
 * into an integer, real or byte-string key, so CompareSortKeys never needs to look at property
 * types.
 */
#include <clocale>
#include <cstring>
#include <string>
#include <string_view>

#include "mapiutil.h"
#include "propvalue.h"
#include "pxport.h"

namespace pxmapi {
namespace {

// Deeper nesting than any client builds is refused instead of exhausting the stack.
constexpr int kMaxDepth = 256;

// Null when the row lacks the property. PpropFindProp compares the whole tag, type included, so a
// value of another type counts as absent. The cast only fits its non-const parameter.
const SPropValue* Find(const SPropValue* props, ULONG count, ULONG tag) {
  return PpropFindProp(const_cast<LPSPropValue>(props), count, tag);
}

// Calls `test` on each element of a multi-valued value as a single value of type `type`.
template <class Test>
bool AnyElement(const SPropValue& mv, ULONG type, Test test) {
  // The element borrows the pointers of the multi-valued value and copies no data, so `test` must
  // not keep it after it returns.
  SPropValue element{};
  // Same property ID, single-valued type, so CompareValues and FPropContainsProp see an ordinary
  // single value.
  element.ulPropTag = CHANGE_PROP_TYPE(mv.ulPropTag, type);
  const PV& v = mv.Value;
  switch (type) {
    case PT_STRING8:
      for (ULONG i = 0; i < v.MVszA.cValues; ++i) {
        element.Value.lpszA = v.MVszA.lppszA[i];
        if (test(element)) return true;
      }
      return false;
    case PT_BINARY:
      for (ULONG i = 0; i < v.MVbin.cValues; ++i) {
        element.Value.bin = v.MVbin.lpbin[i];
        if (test(element)) return true;
      }
      return false;
    case PT_UNICODE:
      for (ULONG i = 0; i < v.MVszW.cValues; ++i) {
        element.Value.lpszW = v.MVszW.lppszW[i];
        if (test(element)) return true;
      }
      return false;
    case PT_LONG:
      for (ULONG i = 0; i < v.MVl.cValues; ++i) {
        element.Value.l = v.MVl.lpl[i];
        if (test(element)) return true;
      }
      return false;
    case PT_I2:
      for (ULONG i = 0; i < v.MVi.cValues; ++i) {
        element.Value.i = v.MVi.lpi[i];
        if (test(element)) return true;
      }
      return false;
    // Only five element types are walked. For example, a PT_MV_DOUBLE property against a PT_DOUBLE
    // operand never matches.
    default: return false;
  }
}

// Tests a row's value, or each element of a multi-valued one, against a single value's type.
template <class Test>
bool TestValue(const SPropValue* value, ULONG type, Test test) {
  if (!value) return false;
  const ULONG actual = PROP_TYPE(value->ulPropTag);
  // Example: with `type` PT_STRING8, a PT_STRING8 value is tested once, and a PT_MV_STRING8 value
  // matches as soon as one of its elements does.
  if (actual == type) return test(*value);
  if (actual == (type | MV_FLAG)) return AnyElement(*value, type, test);
  return false;
}

// Bytes of one value of a fixed-size type. Variable-length or unknown types give 0.
ULONG FixedSize(ULONG type) {
  switch (type) {
    case PT_I2:
    case PT_BOOLEAN: return 2;
    case PT_LONG:
    case PT_R4:
    case PT_ERROR: return 4;
    case PT_DOUBLE:
    case PT_CURRENCY:
    case PT_APPTIME:
    case PT_I8:
    case PT_SYSTIME: return 8;
    case PT_CLSID: return sizeof(GUID);
    default: return 0;
  }
}

// The size a RES_SIZE restriction tests: bytes of the value, strings with their terminator.
ULONG ValueSize(const SPropValue& value) {
  const PV& v = value.Value;
  const ULONG type = PROP_TYPE(value.ulPropTag);
  auto unicodeBytes = [](LPCWSTR s) {
    ULONG n = 0;
    if (s)
      while (s[n]) ++n;
    // Counts the terminator: "ab" takes (2 + 1) * sizeof(WCHAR) bytes.
    return (n + 1) * static_cast<ULONG>(sizeof(WCHAR));
  };
  switch (type) {
    // A null string measures 0, not the 1 byte of an empty string.
    case PT_STRING8: return v.lpszA ? static_cast<ULONG>(std::strlen(v.lpszA)) + 1 : 0;
    case PT_UNICODE: return v.lpszW ? unicodeBytes(v.lpszW) : 0;
    case PT_BINARY: return v.bin.cb;
    case PT_MV_STRING8: {
      ULONG total = 0;
      for (ULONG i = 0; i < v.MVszA.cValues; ++i)
        total += v.MVszA.lppszA[i] ? static_cast<ULONG>(std::strlen(v.MVszA.lppszA[i])) + 1 : 0;
      return total;
    }
    case PT_MV_BINARY: {
      ULONG total = 0;
      for (ULONG i = 0; i < v.MVbin.cValues; ++i) total += v.MVbin.lpbin[i].cb;
      return total;
    }
    default:
      // Every multi-valued member of the union starts with its count, so reading it through MVl
      // serves every type. Example: PT_MV_LONG with 3 values gives 3 * 4 = 12.
      if (type & MV_FLAG) return v.MVl.cValues * FixedSize(type & ~MV_FLAG);
      return FixedSize(type);
  }
}

// Whether a restriction's property and its constant have the same type; a multi-valued
// property is tested element by element against a constant of its element type.
bool TypesAgree(ULONG propTag, ULONG constantTag) {
  // MV_INSTANCE is dropped so the tag is judged by its multi-valued type. Example: PT_MV_STRING8
  // against a PT_STRING8 constant agrees, PT_LONG against PT_STRING8 does not.
  const ULONG type = PROP_TYPE(propTag) & ~MV_INSTANCE;
  const ULONG constant = PROP_TYPE(constantTag);
  return type == constant || type == (constant | MV_FLAG);
}

}  // namespace

HRESULT Restriction::Compile(const SRestriction* source, std::unique_ptr<Restriction>& out) {
  // Cleared first, so every failing return leaves `out` null.
  out.reset();
  if (!source) return MAPI_E_INVALID_PARAMETER;
  auto node = std::make_unique<Restriction>();
  try {
    // The root sits at depth 0. CompileNode fills the node in place.
    if (const HRESULT hr = CompileNode(*source, 0, *node); FAILED(hr)) return hr;
  } catch (const std::bad_alloc&) {
    return MAPI_E_NOT_ENOUGH_MEMORY;
  }
  // Only a tree whose every node compiled is handed out.
  out = std::move(node);
  return S_OK;
}

bool Restriction::Matches(const SPropValue* props, ULONG count) const {
  // Each thread has its own scratch buffer, so concurrent Matches calls never share it, and
  // folding row strings reuses its capacity instead of allocating per row.
  thread_local std::string scratch;
  return Evaluate(props, count, scratch);
}

bool Restriction::Evaluate(const SPropValue* props, ULONG count, std::string& scratch) const {
  switch (rt_) {
    // An AND without children is true. A RES_COMMENT without a restriction compiles to one, so it
    // matches every row.
    case RES_AND:
      for (const auto& child : children_)
        if (!child.Evaluate(props, count, scratch)) return false;
      return true;
    case RES_OR:
      for (const auto& child : children_)
        if (child.Evaluate(props, count, scratch)) return true;
      return false;
    // CompileNode gives every RES_NOT exactly one child, so front() exists.
    case RES_NOT: return !children_.front().Evaluate(props, count, scratch);
    case RES_CONTENT: {
      const SPropValue& pattern = value_.props[0];
      const ULONG type = PROP_TYPE(pattern.ulPropTag);
      return TestValue(Find(props, count, tag_), type, [&](const SPropValue& v) {
        // folded_ was upper-cased at compile time. Only the row's text is folded here, into the
        // shared scratch buffer.
        if (type == PT_STRING8 && ignoreCase_) {
          if (!v.Value.lpszA) return false;
          FoldUpper(v.Value.lpszA, scratch);
          // The low word is the level. For example, FL_PREFIX | FL_IGNORECASE tests a prefix of
          // the folded texts.
          return Contains<char>(scratch, folded_, fuzzy_ & 0xFFFFu);
        }
        // Unicode texts are compared unit by unit, so flags in the high word such as FL_IGNORECASE
        // change nothing for PT_UNICODE.
        if (type == PT_UNICODE)  // FPropContainsProp takes texts of the ANSI code page only
          return v.Value.lpszW &&
                 Contains(UnicodeView(v.Value.lpszW), UnicodeView(pattern.Value.lpszW), fuzzy_ & 0xFFFFu);
        // Reached for PT_BINARY and for case-sensitive PT_STRING8. FPropContainsProp receives the
        // full fuzzy level, flags included.
        return FPropContainsProp(const_cast<LPSPropValue>(&v), const_cast<LPSPropValue>(&pattern), fuzzy_) != FALSE;
      });
    }
    case RES_PROPERTY: {
      const SPropValue& operand = value_.props[0];
      return TestValue(Find(props, count, tag_), PROP_TYPE(operand.ulPropTag), [&](const SPropValue& v) {
        // regex_ exists only for RELOP_RE, and CompileNode allows it only for PT_STRING8 operands.
        // A null row string does not match.
        if (relop_ == RELOP_RE) return v.Value.lpszA && regex_->Search(v.Value.lpszA);
        return Relate(CompareValues(v, operand), relop_);
      });
    }
    case RES_COMPAREPROPS: {
      const SPropValue* a = Find(props, count, tag_);
      const SPropValue* b = Find(props, count, tag2_);
      // The comparison needs both properties, so a row lacking either one fails.
      return a && b && FPropCompareProp(const_cast<LPSPropValue>(a), relop_, const_cast<LPSPropValue>(b)) != FALSE;
    }
    case RES_BITMASK: {
      const SPropValue* v = Find(props, count, tag_);
      // Only PT_LONG values are masked. A value of any other type fails both BMR_EQZ and BMR_NEZ.
      if (!v || PROP_TYPE(v->ulPropTag) != PT_LONG) return false;
      const bool zero = (v->Value.ul & mask_) == 0;
      return relop_ == BMR_EQZ ? zero : !zero;
    }
    case RES_SIZE: {
      const SPropValue* v = Find(props, count, tag_);
      if (!v) return false;
      const ULONG size = ValueSize(*v);
      // Example: size 10 against size_ 8 gives 1, so RELOP_GT holds and RELOP_LE does not.
      return Relate(size < size_ ? -1 : (size > size_ ? 1 : 0), relop_);
    }
    // The tag's type must match too, as Find compares whole tags.
    case RES_EXIST: return Find(props, count, tag_) != nullptr;
    default: return false;
  }
}

HRESULT Restriction::CompileNode(const SRestriction& source, int depth, Restriction& node) {
  // The root is at depth 0, so at most 257 nested levels are accepted.
  if (depth > kMaxDepth) return MAPI_E_TOO_COMPLEX;
  // The kind is set first because Evaluate switches on it. RES_COMMENT replaces it below.
  node.rt_ = source.rt;
  auto children = [&](ULONG n, const SRestriction* list) -> HRESULT {
    // A zero count with a null list is allowed and yields no children.
    if (n && !list) return MAPI_E_INVALID_PARAMETER;
    // Children are sized before recursing so each one is compiled in place inside this node.
    node.children_.resize(n);
    for (ULONG i = 0; i < n; ++i)
      if (const HRESULT hr = CompileNode(list[i], depth + 1, node.children_[i]); FAILED(hr)) return hr;
    return S_OK;
  };
  auto operand = [&](const SPropValue* value) -> HRESULT {
    if (!value) return MAPI_E_INVALID_PARAMETER;
    // The node owns its operand copy, so the caller may free its restriction once Compile returns.
    return CopyToBlock(1, value, node.value_);
  };
  const auto& r = source.res;
  switch (source.rt) {
    case RES_AND: return children(r.resAnd.cRes, r.resAnd.lpRes);
    case RES_OR: return children(r.resOr.cRes, r.resOr.lpRes);
    case RES_NOT:
      if (!r.resNot.lpRes) return MAPI_E_INVALID_PARAMETER;
      return children(1, r.resNot.lpRes);
    case RES_COMMENT:  // the comment itself does not restrict
      node.rt_ = RES_AND;
      return r.resComment.lpRes ? children(1, r.resComment.lpRes) : S_OK;
    case RES_CONTENT: {
      const auto& c = r.resContent;
      if (const HRESULT hr = operand(c.lpProp); FAILED(hr)) return hr;
      // Only the low word is the match level. The high word holds flags such as FL_IGNORECASE.
      const ULONG how = c.ulFuzzyLevel & 0xFFFFu;
      if (how != FL_FULLSTRING && how != FL_PREFIX && how != FL_SUBSTRING) return MAPI_E_TOO_COMPLEX;
      const SPropValue& pattern = node.value_.props[0];
      const ULONG type = PROP_TYPE(pattern.ulPropTag);
      if (type != PT_STRING8 && type != PT_UNICODE && type != PT_BINARY) return MAPI_E_TOO_COMPLEX;
      if (!TypesAgree(c.ulPropTag, pattern.ulPropTag)) return MAPI_E_TOO_COMPLEX;
      // Strings must be non-null. A binary pattern may have a null pointer only when it is empty.
      if ((type == PT_STRING8 && !pattern.Value.lpszA) || (type == PT_UNICODE && !pattern.Value.lpszW) ||
          (type == PT_BINARY && pattern.Value.bin.cb && !pattern.Value.bin.lpb))
        return MAPI_E_INVALID_PARAMETER;
      node.tag_ = c.ulPropTag;
      node.fuzzy_ = c.ulFuzzyLevel;
      // FL_LOOSE is treated like FL_IGNORECASE, and only for ANSI patterns.
      node.ignoreCase_ = type == PT_STRING8 && (c.ulFuzzyLevel & (FL_IGNORECASE | FL_LOOSE));
      if (node.ignoreCase_) FoldUpper(pattern.Value.lpszA, node.folded_);
      return S_OK;
    }
    case RES_PROPERTY: {
      const auto& p = r.resProperty;
      // Relational operators run from RELOP_LT to RELOP_RE. Anything above is malformed.
      if (p.relop > RELOP_RE) return MAPI_E_INVALID_PARAMETER;
      if (const HRESULT hr = operand(p.lpProp); FAILED(hr)) return hr;
      if (!TypesAgree(p.ulPropTag, node.value_.props[0].ulPropTag)) return MAPI_E_TOO_COMPLEX;
      node.tag_ = p.ulPropTag;
      node.relop_ = p.relop;
      if (p.relop == RELOP_RE) {
        const SPropValue& pattern = node.value_.props[0];
        // Regular expressions apply only to ANSI text.
        if (PROP_TYPE(pattern.ulPropTag) != PT_STRING8) return MAPI_E_TOO_COMPLEX;
        if (!pattern.Value.lpszA) return MAPI_E_INVALID_PARAMETER;
        node.regex_ = std::make_unique<Pattern>(pattern.Value.lpszA);
        // An expression that std::regex cannot compile in extended syntax counts as malformed.
        if (!node.regex_->Ok()) return MAPI_E_INVALID_PARAMETER;
      }
      return S_OK;
    }
    case RES_COMPAREPROPS: {
      const auto& p = r.resCompareProps;
      if (p.relop > RELOP_RE) return MAPI_E_INVALID_PARAMETER;
      // Both tags must have exactly the same type, multi-valued flag included.
      if (PROP_TYPE(p.ulPropTag1) != PROP_TYPE(p.ulPropTag2)) return MAPI_E_TOO_COMPLEX;
      node.tag_ = p.ulPropTag1;
      node.tag2_ = p.ulPropTag2;
      node.relop_ = p.relop;
      return S_OK;
    }
    case RES_BITMASK: {
      const auto& b = r.resBitMask;
      if (b.relBMR != BMR_EQZ && b.relBMR != BMR_NEZ) return MAPI_E_INVALID_PARAMETER;
      node.tag_ = b.ulPropTag;
      node.relop_ = b.relBMR;
      node.mask_ = b.ulMask;
      return S_OK;
    }
    case RES_SIZE: {
      const auto& z = r.resSize;
      // A size can be related but not matched by a regular expression, so RELOP_RE is refused
      // here.
      if (z.relop > RELOP_NE) return MAPI_E_INVALID_PARAMETER;
      node.tag_ = z.ulPropTag;
      node.relop_ = z.relop;
      node.size_ = z.cb;
      return S_OK;
    }
    case RES_EXIST: node.tag_ = r.resExist.ulPropTag; return S_OK;
    default: return MAPI_E_TOO_COMPLEX;  // sub-object restrictions and unknown kinds
  }
}

void MakeSortKey(const SPropValue* value, bool collate, std::string& scratch, SortKey& key) {
  // Reset first, so a key object reused for the next row never keeps the previous row's value.
  key.kind = SortKey::Missing;
  key.bytes.clear();
  if (!value) return;
  const PV& v = value->Value;
  auto integer = [&](long long n) {
    key.kind = SortKey::Integer;
    key.integer = n;
  };
  auto real = [&](double d) {
    key.kind = SortKey::Real;
    key.real = d;
  };
  // A null pointer sorts before every value, the empty one included.
  auto bytes = [&](const void* data, std::size_t n, bool present) {
    key.kind = SortKey::Bytes;
    // The first byte orders absence before presence: null is "\0", empty is "\1", "A" is "\1A".
    key.bytes.assign(1, present ? '\1' : '\0');
    if (present) key.bytes.append(static_cast<const char*>(data), n);
  };
  switch (PROP_TYPE(value->ulPropTag)) {
    case PT_I2: return integer(v.i);
    case PT_LONG: return integer(v.l);
    case PT_BOOLEAN: return integer(v.b != 0);
    case PT_ERROR: return integer(static_cast<ULONG>(v.err));
    case PT_CURRENCY: return integer(v.cur.int64);
    case PT_I8: return integer(v.li.QuadPart);
    case PT_SYSTIME:
      // The two halves of the FILETIME form one 64-bit count, so later times get larger integers.
      return integer(static_cast<long long>((ULONGLONG{v.ft.dwHighDateTime} << 32) | v.ft.dwLowDateTime));
    case PT_R4: return real(v.flt);
    case PT_DOUBLE:
    case PT_APPTIME: return real(v.dbl);
    // A binary with a null pointer counts as present but empty, unlike a null string.
    case PT_BINARY: return bytes(v.bin.lpb, v.bin.lpb ? v.bin.cb : 0, true);
    case PT_CLSID: return bytes(v.lpguid, sizeof(GUID), v.lpguid != nullptr);
    case PT_UNICODE: {
      bytes(nullptr, 0, v.lpszW != nullptr);
      if (v.lpszW)
        for (LPCWSTR p = v.lpszW; *p; ++p) {  // big-endian units order like the units themselves
          key.bytes.push_back(static_cast<char>(*p >> 8));
          key.bytes.push_back(static_cast<char>(*p & 0xFF));
        }
      return;
    }
    case PT_STRING8: {
      bytes(nullptr, 0, v.lpszA != nullptr);
      if (!v.lpszA) return;
      // The order of CompareStringA with NORM_IGNORECASE: collation of the upper-cased texts,
      // their bytes breaking ties.
      FoldUpper(v.lpszA, scratch);
      // With collation the key is the collation key, a NUL, then the folded text. Without
      // collation the folded text alone is the key.
      if (collate) {
        key.bytes += px::port::CollationKey(scratch);
        // Ends the collation key before the tie-breaking bytes.
        key.bytes += '\0';
      }
      key.bytes.append(scratch);
      return;
    }
    // Such values keep the Missing kind and sort together with rows that lack the column.
    default: return;  // multi-valued and object columns do not sort
  }
}

int CompareSortKeys(const SortKey& a, const SortKey& b) {
  // The kinds order Integer, Real, Bytes, Missing.
  if (a.kind != b.kind) return a.kind < b.kind ? -1 : 1;  // Missing is the last kind
  switch (a.kind) {
    case SortKey::Integer: return a.integer < b.integer ? -1 : (a.integer > b.integer ? 1 : 0);
    case SortKey::Real: return a.real < b.real ? -1 : (a.real > b.real ? 1 : 0);
    case SortKey::Bytes: {
      // std::string compares bytes as unsigned char, which matches the big-endian unit order and
      // the tag bytes.
      const int c = a.bytes.compare(b.bytes);
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    default: return 0;
  }
}

}  // namespace pxmapi
