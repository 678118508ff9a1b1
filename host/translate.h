// pxab's own messages in the user's language: GNU gettext, text domain "pxab", with the
// catalogues beside the provider's (share/locale installed, locale/ in the build tree).
#pragma once

#include <string>

// The translation of `text`, or `text` itself.
const char* Tr(const char* text);
// The translation of the singular or plural form, as `n` asks.
const char* TrN(const char* singular, const char* plural, unsigned long n);
// A translated printf format filled with texts: Filled(Tr("no profile '%s'"), name).
std::string Filled(const char* format, const std::string& first, const std::string& second = "");
