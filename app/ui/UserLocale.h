#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

// Reads one environment variable; nullopt when it is not set.
using EnvironmentFn = std::function<std::optional<std::string>(const char* name)>;

// The process environment.
std::optional<std::string> ProcessEnvironment(const char* name);

// The locale that names the user's language: the first of LC_ALL, LC_MESSAGES and LANG that is set and
// not empty, else "C" as the system itself takes it.
std::string UserLocaleName(const EnvironmentFn& environment);

// The three-letter language abbreviation of a locale name such as "de_AT.UTF-8" ("DEA"): two letters of
// the language and one of its country, as the country table of the language file writes them. The C and
// POSIX locales are American English ("ENU"); a language the table does not know gives its own letters in
// capitals. Nullopt for a name that is no locale (too long, or no language of two or three letters).
std::optional<std::string> LanguageAbbreviation(std::string_view locale);

// The geographic nation number of the locale's country as decimal text ("94" for "de_DE"); "242" when the
// locale names no country or one the table does not know.
std::string NationNumber(std::string_view locale);
