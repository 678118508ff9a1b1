// Entry controls, binary values, BER encoding and intermediate responses over libldap and
// liblber. Inside this file the unqualified LDAP names are libldap's; ours are reached
// through winldap::.
#include "winldap_internal.h"

#include <lber.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {
constexpr ULONG kSuccess = 0;
// The platform's "no tag" and "failed" (LBER_DEFAULT, LBER_ERROR), whose names lber's macros
// take here.
constexpr ULONG kNoTag = 0xFFFFFFFF;

::BerElement* Native(winldap::BerElement* element) { return reinterpret_cast<::BerElement*>(element); }
using pxldap::Native;
// Both casts only reinterpret the pointer; no conversion or copy takes place.
winldap::BerElement* Ours(::BerElement* element) { return reinterpret_cast<winldap::BerElement*>(element); }

// The tags lber numbers as ber_tag_t, as the platform's ULONG; "none" stays "none".
ULONG OurTag(ber_tag_t tag) { return tag == LBER_DEFAULT ? kNoTag : static_cast<ULONG>(tag); }

}  // namespace

namespace winldap {

ULONG ldap_get_entry_controls(LDAP* ExternalHandle, LDAPMessage* Message, PLDAPControlA** ServerControls) {
  // Cleared before any check, so every early return leaves the caller a null array.
  if (ServerControls) *ServerControls = nullptr;
  ULONG code = kSuccess;
  ::LDAP* session = pxldap::Usable(ExternalHandle, code);
  if (!session) return code;
  // Argument checks follow Usable, so an unusable handle answers with its own recorded code first.
  if (!Message || !ServerControls) return pxldap::Report(LDAP_PARAM_ERROR);
  ::LDAPControl** controls = nullptr;
  const int rc = ::ldap_get_entry_controls(session, Native(Message), &controls);
  if (rc != LDAP_SUCCESS) return pxldap::Failed(ExternalHandle, rc);
  // An entry without controls gives a null array and failed stays false, so the call succeeds;
  // libldap's array is released either way, as OurControls copies what it needs.
  bool failed = false;
  *ServerControls = pxldap::OurControls(controls, failed);
  ::ldap_controls_free(controls);
  return failed ? pxldap::Report(LDAP_NO_MEMORY) : kSuccess;
}

// Copies libldap's values into one malloc block, so ldap_value_free_len can release everything
// with a single free. An attribute libldap returns no values for yields null without a further
// report here.
berval** ldap_get_values_len(LDAP* ExternalHandle, LDAPMessage* Message, const PCHAR attr) {
  ULONG code = kSuccess;
  ::LDAP* session = pxldap::Usable(ExternalHandle, code);
  if (!session) return nullptr;
  if (!Message || !attr) {
    pxldap::Report(LDAP_PARAM_ERROR);
    return nullptr;
  }
  ::berval** values = ::ldap_get_values_len(session, Native(Message), attr);
  if (!values) return nullptr;
  std::size_t count = 0;
  // Each value needs its length plus a terminating zero: a 3-byte value and an empty one need 4 +
  // 1 = 5 bytes, placed after three pointers (two plus the closing null) and two bervals.
  std::size_t bytes = 0;
  while (values[count]) bytes += values[count++]->bv_len + 1;
  // One block: the pointer array, the bervals, then the bytes, so that one free releases all.
  const std::size_t table = (count + 1) * sizeof(berval*) + count * sizeof(berval);
  auto* block = static_cast<char*>(std::malloc(table + bytes));
  // libldap's values are still owned here, so they are released before the failure is reported.
  if (!block) {
    ::ldap_value_free_len(values);
    pxldap::Report(LDAP_NO_MEMORY);
    return nullptr;
  }
  auto** array = reinterpret_cast<berval**>(block);
  auto* entries = reinterpret_cast<berval*>(block + (count + 1) * sizeof(berval*));
  char* text = block + table;
  for (std::size_t i = 0; i < count; ++i) {
    entries[i].bv_len = static_cast<ULONG>(values[i]->bv_len);
    entries[i].bv_val = text;
    // An empty value copies nothing; its text is just the zero, so bv_val still points into the
    // block.
    if (values[i]->bv_len) std::memcpy(text, values[i]->bv_val, values[i]->bv_len);
    text[values[i]->bv_len] = '\0';
    text += values[i]->bv_len + 1;
    array[i] = &entries[i];
  }
  // The closing null is where ldap_count_values_len and callers walking the array stop.
  array[count] = nullptr;
  ::ldap_value_free_len(values);
  return array;
}

ULONG ldap_count_values_len(berval** vals) {
  ULONG count = 0;
  if (vals)
    while (vals[count]) ++count;
  return count;
}

ULONG ldap_value_free_len(berval** vals) {
  // The pointers, bervals and bytes share the one block from ldap_get_values_len; a null array is
  // a no-op for std::free.
  std::free(vals);
  return kSuccess;
}

BerElement* ber_alloc_t(INT options) { return Ours(::ber_alloc_t(options)); }

// lber's berval uses another length type, so a local view of the caller's bytes is built for the
// call.
BerElement* ber_init(berval* pBerVal) {
  if (!pBerVal) return nullptr;
  ::berval bytes{pBerVal->bv_len, pBerVal->bv_val};
  return Ours(::ber_init(&bytes));
}

void ber_free(BerElement* pBerElement, INT fbuf) {
  if (pBerElement) ::ber_free(Native(pBerElement), fbuf);
}

INT ber_flatten(BerElement* pBerElement, PBERVAL* pBerVal) {
  // Cleared first, so every failure, answered with -1, leaves the output null.
  if (pBerVal) *pBerVal = nullptr;
  if (!pBerElement || !pBerVal) return -1;
  ::berval* flat = nullptr;
  // lber's flat copy moves into the platform's one-block berval and is then freed with lber's own
  // ber_bvfree; a null result means that copy could not be made.
  if (::ber_flatten(Native(pBerElement), &flat) != 0 || !flat) return -1;
  *pBerVal = pxldap::OurBerval(flat->bv_val, flat->bv_len);
  ::ber_bvfree(flat);
  return *pBerVal ? 0 : -1;
}

// Each format character consumes its arguments in order; the first negative lber result, unknown
// character, null string or negative length stops the loop and answers -1, otherwise 0.
INT ber_printf(BerElement* pBerElement, PSTR fmt, ...) {
  if (!pBerElement || !fmt) return -1;
  ::BerElement* ber = Native(pBerElement);
  std::va_list args;
  va_start(args, fmt);
  ber_tag_t tag = LBER_DEFAULT;
  int rc = 0;
  for (const char* f = fmt; *f && rc >= 0; ++f) {
    ber_tag_t next = LBER_DEFAULT;
    switch (*f) {
      // 't' tags only the next element: for "ti" with 0x80 and 5, the first pass sets next to
      // 0x80, the second puts 5 under that tag, and the reset at the loop's end gives later
      // elements lber's default tag.
      case 't': next = static_cast<ber_tag_t>(va_arg(args, int)); break;
      case 'i': rc = ::ber_put_int(ber, va_arg(args, int), tag); break;
      case 'e': rc = ::ber_put_enum(ber, va_arg(args, int), tag); break;
      case 'b': rc = ::ber_put_boolean(ber, va_arg(args, int), tag); break;
      case 'n': rc = ::ber_put_null(ber, tag); break;
      case 's': {
        const char* text = va_arg(args, const char*);
        rc = text ? ::ber_put_string(ber, text, tag) : -1;
        break;
      }
      case 'o': {
        const char* bytes = va_arg(args, const char*);
        const int length = va_arg(args, int);
        rc = length >= 0 ? ::ber_put_ostring(ber, bytes, static_cast<ber_len_t>(length), tag) : -1;
        break;
      }
      case 'O': {
        const berval* value = va_arg(args, const berval*);
        rc = value ? ::ber_put_ostring(ber, value->bv_val, value->bv_len, tag) : -1;
        break;
      }
      // Opening characters start a sequence or set under the pending tag; closing ones end the
      // innermost open one.
      case '{': rc = ::ber_start_seq(ber, tag); break;
      case '[': rc = ::ber_start_set(ber, tag); break;
      case '}': rc = ::ber_put_seq(ber); break;
      case ']': rc = ::ber_put_set(ber); break;
      default: rc = -1; break;
    }
    tag = next;
  }
  va_end(args);
  return rc < 0 ? -1 : 0;
}

// Decodes in format order, answering kSuccess when every character was read and kNoTag at the
// first failure; an empty format reads nothing and succeeds.
ULONG ber_scanf(BerElement* pBerElement, PSTR fmt, ...) {
  if (!pBerElement || !fmt) return kNoTag;
  ::BerElement* ber = Native(pBerElement);
  std::va_list args;
  va_start(args, fmt);
  ber_tag_t rc = 0;
  for (const char* f = fmt; *f && rc != LBER_DEFAULT; ++f) {
    ber_len_t length = 0;
    switch (*f) {
      case 'i':
      case 'e':
      case 'b': {
        int* out = va_arg(args, int*);
        ber_int_t value = 0;
        // 'e' is read as an integer, and an output is written only after a successful read.
        rc = *f == 'b' ? ::ber_get_boolean(ber, &value) : ::ber_get_int(ber, &value);
        if (out && rc != LBER_DEFAULT) *out = value;
        break;
      }
      case 'n': rc = ::ber_get_null(ber); break;
      case 'a': {
        char** out = va_arg(args, char**);
        char* text = nullptr;
        // With a failed read or no output pointer, the string lber allocated is released here.
        rc = ::ber_get_stringa(ber, &text);
        if (rc != LBER_DEFAULT && out) {
          // Released with ldap_memfree, which is libldap's own.
          *out = text;
        } else {
          ::ber_memfree(text);
        }
        break;
      }
      case 'O': {
        berval** out = va_arg(args, berval**);
        ::berval value{};
        rc = ::ber_get_stringbv(ber, &value, LBER_BV_ALLOC);
        if (rc != LBER_DEFAULT && out) {
          *out = pxldap::OurBerval(value.bv_val, value.bv_len);
          // A failed copy counts as a decoding failure and stops the scan; lber's bytes are freed
          // on every path.
          if (!*out) rc = LBER_DEFAULT;
        }
        ::ber_memfree(value.bv_val);
        break;
      }
      case 'x': rc = ::ber_skip_element(ber, nullptr); break;
      case 't': {
        ULONG* out = va_arg(args, ULONG*);
        // 't' peeks without consuming, so the next character still reads that element.
        rc = ::ber_peek_tag(ber, &length);
        if (out) *out = OurTag(rc);
        break;
      }
      case '{':
      // An opening character steps past the tag and length, so the following characters read the
      // contents; closing ones read nothing.
      case '[': rc = ::ber_skip_tag(ber, &length); break;
      case '}':
      case ']': break;
      default: rc = LBER_DEFAULT; break;
    }
  }
  va_end(args);
  return rc == LBER_DEFAULT ? kNoTag : kSuccess;
}

ULONG ber_peek_tag(BerElement* pBerElement, ULONG* pLen) {
  if (!pBerElement) return kNoTag;
  ber_len_t length = 0;
  // The length narrows to ULONG and lber's no-tag becomes the platform's, as in the functions
  // around it.
  const ber_tag_t tag = ::ber_peek_tag(Native(pBerElement), &length);
  if (pLen) *pLen = static_cast<ULONG>(length);
  return OurTag(tag);
}

ULONG ber_skip_tag(BerElement* pBerElement, ULONG* pLen) {
  if (!pBerElement) return kNoTag;
  ber_len_t length = 0;
  const ber_tag_t tag = ::ber_skip_tag(Native(pBerElement), &length);
  if (pLen) *pLen = static_cast<ULONG>(length);
  return OurTag(tag);
}

ULONG ber_first_element(BerElement* pBerElement, ULONG* pLen, CHAR** ppOpaque) {
  // ber_next_element walks the rest of the set or sequence with the cookie written through
  // ppOpaque, so a null one is refused.
  if (!pBerElement || !ppOpaque) return kNoTag;
  ber_len_t length = 0;
  const ber_tag_t tag = ::ber_first_element(Native(pBerElement), &length, ppOpaque);
  if (pLen) *pLen = static_cast<ULONG>(length);
  return OurTag(tag);
}

ULONG ber_next_element(BerElement* pBerElement, ULONG* pLen, CHAR* opaque) {
  if (!pBerElement) return kNoTag;
  ber_len_t length = 0;
  const ber_tag_t tag = ::ber_next_element(Native(pBerElement), &length, opaque);
  if (pLen) *pLen = static_cast<ULONG>(length);
  return OurTag(tag);
}

void ber_bvecfree(PBERVAL* pBerVal) {
  if (pBerVal)
    for (PBERVAL* value = pBerVal; *value; ++value) ber_bvfree(*value);
  std::free(pBerVal);
}

ULONG PxLdapParseIntermediate(LDAP* ld, LDAPMessage* message, PCHAR* name, berval** value) {
  if (name) *name = nullptr;
  if (value) *value = nullptr;
  ULONG code = kSuccess;
  ::LDAP* session = pxldap::Usable(ld, code);
  if (!session) return code;
  if (!message) return pxldap::Report(LDAP_PARAM_ERROR);
  char* oid = nullptr;
  ::berval* data = nullptr;
  // A freeit of 0 leaves the message the caller's; the name is libldap's string, the value a
  // one-block copy.
  const int rc = ::ldap_parse_intermediate(session, Native(message), &oid, &data, nullptr, 0);
  if (rc != LDAP_SUCCESS) return pxldap::Failed(ld, rc);
  ULONG result = kSuccess;
  if (value && data) {
    *value = pxldap::OurBerval(data->bv_val, data->bv_len);
    // The name is still handed out when the copy fails, but the call answers LDAP_NO_MEMORY.
    if (!*value) result = pxldap::Report(LDAP_NO_MEMORY);
  }
  if (name)
    *name = oid;
  else
    ::ldap_memfree(oid);
  ::ber_bvfree(data);
  return result;
}

}  // namespace winldap
