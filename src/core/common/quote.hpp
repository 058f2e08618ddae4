#pragma once
// The quoted form in which error messages show a text the caller gave, so
// that invisible, look-alike and combining characters cannot disguise what
// was actually passed.
#include <string>
#include <string_view>

namespace kelvane::text {

// The text between double quotes: `"` and `\` get a backslash; tab, CR, LF
// and NUL read \t, \r, \n, \0; any other code point for which needs_escape
// holds reads \u{hex} (lowercase, no leading zeros); everything else,
// letters beyond ASCII and the space included, is copied as it is.
// `utf8` must be valid UTF-8 (it comes from a Python str).
[[nodiscard]] std::string quoted(std::string_view utf8);

// True when the code point is not printable (General_Category Cc, Cf, Cs,
// Co, Cn, Zl, Zp or Zs, except U+0020) or has the Grapheme_Extend property.
[[nodiscard]] bool needs_escape(char32_t code_point) noexcept;

// Version of the Unicode Character Database behind needs_escape.
[[nodiscard]] std::string_view unicode_version() noexcept;

}  // namespace kelvane::text
