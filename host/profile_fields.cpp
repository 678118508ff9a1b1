/*
 * Turns command-line settings into the MAPI property values handed to the address book's service.
 * Set parses one FIELD=VALUE by its property type, and SetPasswordFromFile reads a password file.
 * DefaultMapping and DefaultCacheFile add only what Has finds missing, so they belong after Set.
 * All of them store through Slot, which reuses a tag's existing value, and through Keep, which
 * holds each string so that lpszA can point into it.
 */
#include "profile_fields.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "config/profilesettings.h"
#include "pxport.h"

namespace {
// Reads the whole file as bytes; errno names the failure only when the open fails.
bool ReadFile(const std::string& path, std::string& text, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read '" + path + "': " + std::strerror(errno);
    return false;
  }
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) {
    error = "cannot read '" + path + "'";
    return false;
  }
  return true;
}

// Accepts only the whole text as a decimal number within [min, max]: "80x", " 80" and "" all fail,
// and so does "70000" for a port.
bool ParseLong(const std::string& text, long min, long max, LONG& value) {
  long parsed = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  if (ec != std::errc() || end != text.data() + text.size() || parsed < min || parsed > max) return false;
  value = static_cast<LONG>(parsed);
  return true;
}
}  // namespace

const char* const kDialogDefaultMapping =
    "First Name=givenname\r\nLast Name=sn\r\nTitle=title\r\nCompany=o\r\nDepartment=ou\r\n"
    "Telephone Number=telephoneNumber\r\nFax Number=facsimileTelephoneNumber\r\nMobile=mobile\r\n"
    "E-mail Address=mail\r\n";

// A deque keeps earlier strings in place when more are added, so the pointers already handed out
// stay valid for the object's life.
const char* ProfileValues::Keep(std::string text) {
  texts_.push_back(std::move(text));
  return texts_.back().c_str();
}

// A second value for a tag overwrites the first, so a repeated --set keeps the last one; the
// returned reference may move at the next Slot that appends.
SPropValue& ProfileValues::Slot(ULONG tag) {
  for (SPropValue& value : values_)
    if (value.ulPropTag == tag) return value;
  values_.push_back(SPropValue{});
  values_.back().ulPropTag = tag;
  return values_.back();
}

bool ProfileValues::Has(ULONG tag) const {
  for (const SPropValue& value : values_)
    if (value.ulPropTag == tag) return true;
  return false;
}

bool ProfileValues::Set(const std::string& assignment, std::string& error) {
  // Splits at the first '=', so the value may hold more: "SchemaMapping=a=b" sets SchemaMapping to
  // "a=b".
  const std::size_t equals = assignment.find('=');
  if (equals == std::string::npos) {
    error = "--set takes FIELD=VALUE, not '" + assignment + "'";
    return false;
  }
  const std::string name = assignment.substr(0, equals);
  std::string value = assignment.substr(equals + 1);
  const ProfileSetting* field = FindSetting(name);
  if (!field || field->tag == PR_LDAP_RESERVED_ID) {
    error = "unknown field '" + name + "'";
    return false;
  }
  if (field->tag == PR_LDAP_PASSWORD) {
    error = "the field Password is set with --password-file, never on the command line";
    return false;
  }
  const auto bad = [&](const char* expected) {
    error = "the field " + name + " takes " + expected + ", not '" + value + "'";
    return false;
  };
  switch (PROP_TYPE(field->tag)) {
    case PT_BOOLEAN: {
      if (value != "true" && value != "false") return bad("true or false");
      Slot(field->tag).Value.b = value == "true" ? 1 : 0;
      return true;
    }
    case PT_LONG: {
      LONG number = 0;
      // ShowNamesBy also takes the words first, last and cn, rewritten to 0, 1 and 2 before the
      // range check.
      if (field->tag == PR_LDAP_SHOW_NAMES_BY) {
        if (value == "first") value = "0";
        if (value == "last") value = "1";
        if (value == "cn") value = "2";
        if (!ParseLong(value, 0, 2, number)) return bad("0 (first), 1 (last) or 2 (cn)");
      } else if (field->tag == PR_LDAP_PORT) {
        if (!ParseLong(value, 1, 65535, number)) return bad("a port number from 1 to 65535");
      } else if (!ParseLong(value, 0, 0x7FFFFFFF, number)) {
        return bad("a number of seconds");
      }
      Slot(field->tag).Value.l = number;
      return true;
    }
    default: {
      // A SchemaMapping value of "@path" stands for the contents of that file, read whole.
      if (field->tag == PR_LDAP_SCHEMA_MAPPING && !value.empty() && value[0] == '@') {
        std::string text;
        if (!ReadFile(value.substr(1), text, error)) {
          error = "the field SchemaMapping: " + error;
          return false;
        }
        value = std::move(text);
      }
      // The value is kept as a C string, so a NUL inside would cut it short.
      if (value.find('\0') != std::string::npos) return bad("a text without NUL bytes");
      Slot(field->tag).Value.lpszA = const_cast<LPSTR>(Keep(std::move(value)));
      return true;
    }
  }
}

bool ProfileValues::SetPasswordFromFile(const std::string& path, std::string& error) {
  std::string text;
  if (!ReadFile(path, text, error)) {
    error = "--password-file: " + error;
    return false;
  }
  // Without a line break the whole file is the password; a CRLF ending loses its CR as well.
  std::string line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  Slot(PR_LDAP_PASSWORD).Value.lpszA = const_cast<LPSTR>(Keep(std::move(line)));
  return true;
}

void ProfileValues::DefaultCacheFile(const std::string& profile) {
  const std::string folder = px::port::UserCacheFolder();
  if (Has(PR_LDAP_CACHE_FILE_NAME) || folder.empty()) return;
  // The profile's name as a file name: nothing in it may lead out of the folder.
  std::string file;
  // Example: "../a" becomes "_._a", because slashes and backslashes become '_', and so does a dot
  // that would start the name.
  for (const char c : profile) file += c == '/' || c == '\\' || (c == '.' && file.empty()) ? '_' : c;
  Slot(PR_LDAP_CACHE_FILE_NAME).Value.lpszA = const_cast<LPSTR>(Keep(folder + "/" + file + ".pxb"));
}

void ProfileValues::DefaultMapping() {
  // Points at the static constant instead of a kept copy, since the constant lives as long as the
  // program.
  if (!Has(PR_LDAP_SCHEMA_MAPPING)) Slot(PR_LDAP_SCHEMA_MAPPING).Value.lpszA = const_cast<LPSTR>(kDialogDefaultMapping);
}
