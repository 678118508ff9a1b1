// Values and messages: the entries of a result, their DNs and values, and the memory they come
// in.
#include "winldap_internal.h"

#include <strings.h>

namespace pxldap {
namespace {
// Bumped by every message freed: an index built before it may describe freed memory.
std::atomic<unsigned long> freeGeneration{0};
}  // namespace

// Each message freed through this wrapper advances the generation before libldap releases it. An
// index cached on one of its entries then stops matching on its next lookup, even if a new message
// later takes the same address.
void FreeMessage(::LDAPMessage* message) {
  ++freeGeneration;
  ::ldap_msgfree(message);
}

// Reads every attribute of entry once and caches it in ld->index, keyed by the entry pointer and
// the free generation. Another call for the same entry, with no message freed in between, returns
// at once. On any failure, allocation included, the index is cleared and false is returned, so
// ldap_get_values falls back to asking libldap directly.
bool Indexed(winldap::ldap* ld, ::LDAPMessage* entry) {
  AttributeIndex& index = ld->index;
  const unsigned long generation = freeGeneration.load();
  if (index.entry == entry && index.generation == generation) return true;
  index.Clear();
  BerElement* ber = nullptr;
  berval dn{};
  // ldap_get_dn_ber leaves ber positioned past the DN; each ldap_get_attribute_ber call below then
  // continues the walk from there.
  if (::ldap_get_dn_ber(ld->session, entry, &ber, &dn) != LDAP_SUCCESS) {
    if (ber) ::ber_free(ber, 0);
    return false;
  }
  bool ok = true;
  try {
    for (;;) {
      berval name{};
      berval* values = nullptr;
      if (::ldap_get_attribute_ber(ld->session, entry, ber, &name, &values) != LDAP_SUCCESS) {
        ok = false;
        break;
      }
      // A null name marks the end of the entry's attributes.
      if (!name.bv_val) break;
      if (!values) {
        ok = false;
        break;
      }
      try {
        // If storing the pair throws, the values just fetched never reach the index, so they are
        // released here before rethrowing; the outer catch then marks the walk failed.
        index.attributes.emplace_back(name, values);
      } catch (...) {
        ::ber_memfree(values);
        throw;
      }
    }
  } catch (...) {
    ok = false;
  }
  ::ber_free(ber, 0);
  if (!ok) {
    index.Clear();
    return false;
  }
  // Entry and generation are recorded only after a complete walk, so a partial index is never
  // reused.
  index.entry = entry;
  index.generation = generation;
  return true;
}

}  // namespace pxldap

namespace winldap {
using namespace pxldap;

LDAPMessage* ldap_first_entry(LDAP* ld, LDAPMessage* res) {
  if (!ld || !ld->session || !res) {
    Report(LDAP_PARAM_ERROR);
    return nullptr;
  }
  return Ours(::ldap_first_entry(ld->session, Native(res)));
}

LDAPMessage* ldap_next_entry(LDAP* ld, LDAPMessage* entry) {
  if (!ld || !ld->session || !entry) {
    Report(LDAP_PARAM_ERROR);
    return nullptr;
  }
  return Ours(::ldap_next_entry(ld->session, Native(entry)));
}

PCHAR ldap_get_dn(LDAP* ld, LDAPMessage* entry) {
  if (!ld || !ld->session || !entry) {
    Report(LDAP_PARAM_ERROR);
    return nullptr;
  }
  return ::ldap_get_dn(ld->session, Native(entry));
}

PCHAR* ldap_get_values(LDAP* ld, LDAPMessage* entry, const PCHAR attr) {
  if (!ld || !ld->session || !entry || !attr) {
    Report(LDAP_PARAM_ERROR);
    return nullptr;
  }
  if (Indexed(ld, Native(entry))) {
    // Attribute names match as libldap matches them: the whole name, ignoring case.
    const std::size_t length = std::strlen(attr);
    for (const auto& attribute : ld->index.attributes) {
      const auto& name = attribute.first;
      const auto& found = attribute.second;  // a lambda may not capture a structured binding in clang 14
      if (name.bv_len == length && ::strncasecmp(name.bv_val, attr, length) == 0) {
        // The cached value array ends with a berval whose bv_val is null.
        std::size_t count = 0;
        while (found[count].bv_val) ++count;
        return ValueBlock(count, [&](std::size_t i) { return &found[i]; });
      }
    }
    // A cached entry without the named attribute yields null.
    return nullptr;
  }
  ::berval** values = ::ldap_get_values_len(ld->session, Native(entry), attr);
  if (!values) return nullptr;
  std::size_t count = 0;
  while (values[count]) ++count;
  // The values are copied into the block ValueBlock returns, which is why libldap's array can be
  // freed on the next line; the caller releases the block with ldap_value_free.
  PCHAR* array = ValueBlock(count, [&](std::size_t i) { return values[i]; });
  ::ldap_value_free_len(values);
  return array;
}

ULONG ldap_count_values(PCHAR* vals) {
  ULONG count = 0;
  if (vals)
    while (vals[count]) ++count;
  return count;
}

ULONG ldap_value_free(PCHAR* vals) {
  std::free(vals);
  return LDAP_SUCCESS;
}

void ldap_memfree(PCHAR block) { ::ldap_memfree(block); }

ULONG ldap_msgfree(LDAPMessage* res) {
  // Goes through FreeMessage so that any attribute index built on an entry of this message is
  // invalidated.
  FreeMessage(Native(res));
  return LDAP_SUCCESS;
}

}  // namespace winldap
