/*
 * Keeps the LDAP configuration dialog's control values and moves them between a CLDAPProfileData
 * record and the controls. LoadControls fills Controls, SaveControls writes them back, and
 * FormCloseQuery checks the required fields after OK. The authentication box is the inverse of
 * Authenticate, and UpdateAuthenticationControls must follow any change to it. Static helpers
 * convert between the schema text and its rows, trim blanks and parse the time-out text.
 */
#include "config/ldapcnfmodel.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "pxport.h"
#include "resources/configform.h"

TFormLDAPConfigModel::TFormLDAPConfigModel() {
  for (const char* row : kDesignSchemaRows) Controls.VLESchema.emplace_back(row);
  UpdateAuthenticationControls();
}

void TFormLDAPConfigModel::LoadControls(const CLDAPProfileData& data) {
  LDAPConfigControls& c = Controls;
  c.EditDisplayName = data.DisplayName;
  c.RadioButtonFirstName = data.ShowNamesBy == 0;
  c.RadioButtonLastName = data.ShowNamesBy == 1;
  // Any value other than 0 or 1 selects CN, and SaveControls writes CN back as 2, so a stored 7
  // returns as 2.
  c.RadioButtonCN = data.ShowNamesBy != 0 && data.ShowNamesBy != 1;
  c.MemoNotes = data.Comment;
  c.EditServerName = data.ServerName;
  c.CheckBoxUseSSL = data.UseSSL;
  c.EditSearchDN = data.SearchDN;
  // A stored time-out outside kTimeOutMinimum..kTimeOutMaximum is shown as the nearer bound, and
  // is then saved as that bound.
  c.CSpinEditTimeOut = std::to_string(std::clamp<LONG>(data.TimeOut, kTimeOutMinimum, kTimeOutMaximum));
  c.VLESchema = SplitLines(data.SchemaMapping);
  // An empty mapping splits into no rows, so the default mapping takes its place.
  if (c.VLESchema.empty()) c.VLESchema = SplitLines(kDefaultSchemaMapping);
  c.CheckBoxVersion3 = data.UseVersion3;
  c.EditCacheFileName = data.CacheFileName;
  c.CheckBoxDeepSearch = data.DeepSearch;
  c.EditSearchString = data.SearchString;
  c.CBAuthenticate = !data.Authenticate;
  c.EditDN = data.BindDN;
  c.EditPassword = data.Password;
  UpdateAuthenticationControls();
}

void TFormLDAPConfigModel::SaveControls(CLDAPProfileData& data) const {
  const LDAPConfigControls& c = Controls;
  data.DisplayName = Trim(c.EditDisplayName);
  data.ShowNamesBy = c.RadioButtonFirstName ? 0 : c.RadioButtonLastName ? 1 : 2;
  data.Comment = c.MemoNotes;
  data.ServerName = c.EditServerName;
  data.SearchDN = c.EditSearchDN;
  data.UseSSL = c.CheckBoxUseSSL;
  // Not clamped here: text that is no whole number becomes kTimeOutMinimum, but a number past the
  // maximum is stored as typed.
  data.TimeOut = TimeOutFromText(c.CSpinEditTimeOut);
  // Each row gets a trailing CRLF, which SplitLines drops again, so rows a and b round-trip
  // through "a\r\nb\r\n".
  data.SchemaMapping = JoinLines(c.VLESchema);
  data.UseVersion3 = c.CheckBoxVersion3;
  data.CacheFileName = c.EditCacheFileName;
  data.DeepSearch = c.CheckBoxDeepSearch;
  data.SearchString = c.EditSearchString;
  data.Authenticate = !c.CBAuthenticate;
  data.BindDN = c.EditDN;
  data.Password = c.EditPassword;
}

void TFormLDAPConfigModel::UpdateAuthenticationControls() { Controls.AuthenticationEnabled = !Controls.CBAuthenticate; }

TFormLDAPConfigModel::CloseQuery TFormLDAPConfigModel::FormCloseQuery(const std::string& caption, HWND owner) {
  CloseQuery result;
  if (OkPressed != 1) {
    result.canClose = true;  // Cancel, Escape or the window's close button
    return result;
  }
  try {
    // Cleared first, so after a refused OK the next close is checked only if OK sets it again.
    OkPressed = 0;
    LDAPConfigControls& c = Controls;
    c.EditDisplayName = Trim(c.EditDisplayName);
    c.MemoNotes = Trim(c.MemoNotes);
    c.EditServerName = Trim(c.EditServerName);
    c.EditSearchDN = Trim(c.EditSearchDN);
    // The search string and the cache file name are checked untrimmed: blanks pass.
    const struct {
      const std::string& text;
      const char* control;
      const char* message;
    } required[] = {
        {c.EditDisplayName, "EditDisplayName", "The display name field cannot be empty."},
        {c.EditServerName, "EditServerName", "The server name field cannot be empty."},
        {c.EditSearchDN, "EditSearchDN", "The search base field cannot be empty."},
        {c.EditSearchString, "EditSearchString", "The search string field cannot be empty."},
        {c.EditCacheFileName, "EditCacheFileName", "The cache file name cannot be empty."},
    };
    // The first empty field in table order shows its box and names its control for focus. canClose
    // stays at its default, which keeps the form open.
    for (const auto& field : required) {
      if (!field.text.empty()) continue;
      MessageBoxA(owner, px::port::Translate(field.message).c_str(), caption.c_str(), MB_OK | MB_ICONERROR);
      result.focusControl = field.control;
      return result;
    }
    result.canClose = true;
  } catch (...) {
    // A failure inside the check keeps the form open.
    result = CloseQuery();
  }
  return result;
}

std::string TFormLDAPConfigModel::ProposeCacheFileName(const std::string& directory) {
  std::string proposal;
  // Tries cache00.pxb to cache39.pxb and keeps the first that does not exist. If all of them
  // exist, the result is cache39.pxb, and a name whose existence check fails counts as free.
  for (int number = 0; number < 40; ++number) {
    char name[16];
    std::snprintf(name, sizeof name, "cache%02d.pxb", number);
    proposal = directory + kPathSeparator + name;
    std::error_code error;
    if (!std::filesystem::exists(proposal, error)) break;
  }
  return proposal;
}

std::vector<std::string> TFormLDAPConfigModel::SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // CRLF, a lone CR and a lone LF each end a line. A final break adds no empty row, while "a\n\nb"
  // gives a, an empty row and b.
  while (start < text.size()) {
    const std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
  }
  return lines;
}

std::string TFormLDAPConfigModel::JoinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

std::string TFormLDAPConfigModel::Trim(const std::string& text) {
  auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  const auto first = std::find_if_not(text.begin(), text.end(), blank);
  const auto last = std::find_if_not(text.rbegin(), text.rend(), blank).base();
  return first < last ? std::string(first, last) : std::string();
}

LONG TFormLDAPConfigModel::TimeOutFromText(const std::string& text) {
  const std::string number = Trim(text);
  LONG value = 0;
  const char* begin = number.data();
  // from_chars accepts a leading minus but not a plus, so one plus is skipped by hand.
  if (!number.empty() && number[0] == '+') ++begin;
  const auto [end, error] = std::from_chars(begin, number.data() + number.size(), value);
  // Empty text, overflow or trailing characters such as "30s" yield kTimeOutMinimum.
  if (number.empty() || error != std::errc() || end != number.data() + number.size()) return kTimeOutMinimum;
  return value;
}
