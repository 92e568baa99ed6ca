// The character entity table of the HTML extractor.
//
// 157 entries {byte, name}, searched in order with an exact, case-sensitive
// name compare; the first match wins. The Latin-1 names give their ISO 8859-1
// byte; the typographic names give their Windows-1252 byte.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorlane::engine {

struct HtmlEntity {
  unsigned char value;
  const char* name;
};

inline constexpr int kHtmlEntityCount = 157;
extern const HtmlEntity html_entity_table[kHtmlEntityCount];

// The byte of the entity named name[0, size), or -1 when the table has no
// such name.
int html_entity_value(const char* name, size_t size);

// The byte of the character a numeric character reference ("&#233;",
// "&#xE9;") names, read as browsers read it: 0x80-0x9F stand for the
// characters of windows-1252 at those bytes (the HTML standard's table),
// and 0, surrogates and values past 0x10FFFF for U+FFFD. -1 when the code
// page (windows-1252) has no byte for the character: U+FFFD, the controls
// 0x81, 0x8D, 0x8F, 0x90 and 0x9D, and every other code point past 0xFF but
// the 27 of the code page's 0x80-0x9F.
int html_char_ref_byte(uint32_t code_point);

}  // namespace vorlane::engine
