/*
 * Shows the provider's message boxes as prefixed lines on standard error while a DirectoryMessages
 * lives. The constructor installs a handler that sends every box to Show and keeps the previous
 * handler, which the destructor puts back. Show prints the text and adds the LDAP library's last
 * error string when it differs from the one printed before. For yes/no boxes it settles the
 * offline answer from a terminal prompt or from the options, and records it in workOffline.
 */
#include "messages.h"

#include <unistd.h>

#include <cstdio>
#include <sstream>

#include "translate.h"
#include "winldap.h"

DirectoryMessages::DirectoryMessages(std::string prefix, OfflineAnswer offline)
    : prefix_(std::move(prefix)), offline_(offline) {
  // The handler captures this; restoring the previous handler in the destructor keeps boxes from
  // reaching a destroyed object.
  previous_ = SetMessageBoxHandler([this](const char* text, const char*, UINT type) { return Show(text, type); });
}

DirectoryMessages::~DirectoryMessages() { SetMessageBoxHandler(std::move(previous_)); }

int DirectoryMessages::Unshown() const { return 0; }

int DirectoryMessages::Show(const char* text, UINT type) {
  ++boxes;
  if (beforeShow) beforeShow();
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) std::fprintf(stderr, "%s: %s\n", prefix_.c_str(), line.c_str());
  // The LDAP library's own words for the failure behind the box (a certificate for another
  // host, an untrusted issuer, a bind that needs TLS), once, after the box's text.
  PCHAR reason = nullptr;
  if (ldap_get_option(nullptr, LDAP_OPT_ERROR_STRING, &reason) == LDAP_SUCCESS && reason) {
    // The library's own text: not released.
    if (*reason && reason != lastReason_) std::fprintf(stderr, "%s: reason: %s\n", prefix_.c_str(), reason);
    // Remembering the pointer keeps one reason from repeating under every later box; an empty
    // reason is never printed.
    lastReason_ = reason;
  }
  // Boxes other than yes/no only inform, so they are answered OK with no prompt.
  if ((type & MB_TYPEMASK) != MB_YESNO) return IDOK;
  bool yes = false;
  if (offline_ == OfflineAnswer::Ask && isatty(STDIN_FILENO)) {
    for (;;) {
      std::fprintf(stderr, "%s: %s ", prefix_.c_str(), Tr("work offline from the cache file? [y/n]"));
      std::fflush(stderr);
      std::string answer;
      int c;
      while ((c = std::fgetc(stdin)) != EOF && c != '\n') answer += static_cast<char>(c);
      // Only y, yes, n or no end the prompt; any other answer asks again.
      if (c == EOF && answer.empty()) break;  // end of input: no
      if (answer == "y" || answer == "yes") yes = true;
      if (answer == "y" || answer == "yes" || answer == "n" || answer == "no") break;
    }
  } else {
    yes = offline_ == OfflineAnswer::Yes;
    const char* why = offline_ == OfflineAnswer::Ask ? Tr("no terminal to ask; --offline=yes works offline")
                      : yes                          ? "--offline=yes"
                                                     : "--offline=no";
    std::fprintf(stderr, "%s: %s\n", prefix_.c_str(),
                 Filled(Tr("answer: %s (%s)"), yes ? Tr("yes, working offline") : Tr("no"), why).c_str());
  }
  workOffline = yes;
  return yes ? IDYES : IDNO;
}
