/*
 * Maps HTML entity names and numeric character references to single bytes, which the extractor's
 * entity decoder puts into its text in place of the reference. Named lookups scan the table in
 * order. Numeric ones keep Latin-1 code points as their own byte and map the typographic
 * characters of windows-1252 through a 32-entry table of the code points at 0x80-0x9F. A reference
 * that gets no byte returns -1.
 */
#include "engine/text/html_entities.h"

#include <cstring>

namespace vorlane::engine {

// The second "tilde" (152) follows the first (126) and is therefore never
// found; it stays so that the table keeps its shape.
const HtmlEntity html_entity_table[kHtmlEntityCount] = {
    {32, "sp"}, {33, "excl"}, {34, "quot"}, {35, "num"}, {36, "dollar"}, {37, "percnt"},
    {38, "amp"}, {39, "apos"}, {40, "lpar"}, {41, "rpar"}, {42, "ast"}, {43, "plus"},
    {44, "comma"}, {45, "hyphen"}, {45, "minus"}, {46, "period"}, {47, "sol"},
    {58, "colon"}, {59, "semi"}, {60, "lt"}, {61, "equals"}, {62, "gt"}, {64, "commat"},
    {91, "lsqb"}, {92, "bsol"}, {93, "rsqb"}, {94, "circ"}, {95, "lowbar"}, {96, "grave"},
    {123, "lcub"}, {124, "verbar"}, {125, "rcub"}, {126, "tilde"},
    {130, "lsquor"}, {131, "fnof"}, {132, "ldquor"}, {133, "hellip"}, {133, "ldots"},
    {134, "dagger"}, {135, "Dagger"}, {137, "permil"}, {138, "Scaron"}, {139, "lsaquo"},
    {140, "OElig"},
    {145, "lsquo"}, {145, "rsquor"}, {146, "rsquo"}, {147, "ldquo"}, {147, "rdquor"},
    {148, "rdquo"}, {149, "bull"}, {150, "endash"}, {150, "ndash"}, {151, "emdash"},
    {151, "mdash"}, {152, "tilde"}, {153, "trade"}, {154, "scaron"}, {155, "rsaquo"},
    {156, "oelig"}, {159, "Yuml"},
    {160, "nbsp"}, {161, "iexcl"}, {162, "cent"}, {163, "pound"}, {164, "curren"},
    {165, "yen"}, {166, "brvbar"}, {167, "sect"}, {168, "uml"}, {169, "copy"},
    {170, "ordf"}, {171, "laquo"}, {172, "not"}, {173, "shy"}, {174, "reg"},
    {175, "macr"}, {176, "deg"}, {177, "plusmn"}, {178, "sup2"}, {179, "sup3"},
    {180, "acute"}, {181, "micro"}, {182, "para"}, {183, "middot"}, {184, "cedil"},
    {185, "sup1"}, {186, "ordm"}, {187, "raquo"}, {188, "frac14"}, {189, "frac12"},
    {190, "frac34"}, {191, "iquest"}, {192, "Agrave"}, {193, "Aacute"}, {194, "Acirc"},
    {195, "Atilde"}, {196, "Auml"}, {197, "Aring"}, {198, "AElig"}, {199, "Ccedil"},
    {200, "Egrave"}, {201, "Eacute"}, {202, "Ecirc"}, {203, "Euml"}, {204, "Igrave"},
    {205, "Iacute"}, {206, "Icirc"}, {207, "Iuml"}, {208, "ETH"}, {209, "Ntilde"},
    {210, "Ograve"}, {211, "Oacute"}, {212, "Ocirc"}, {213, "Otilde"}, {214, "Ouml"},
    {215, "times"}, {216, "Oslash"}, {217, "Ugrave"}, {218, "Uacute"}, {219, "Ucirc"},
    {220, "Uuml"}, {221, "Yacute"}, {222, "THORN"}, {223, "szlig"}, {224, "agrave"},
    {225, "aacute"}, {226, "acirc"}, {227, "atilde"}, {228, "auml"}, {229, "aring"},
    {230, "aelig"}, {231, "ccedil"}, {232, "egrave"}, {233, "eacute"}, {234, "ecirc"},
    {235, "euml"}, {236, "igrave"}, {237, "iacute"}, {238, "icirc"}, {239, "iuml"},
    {240, "eth"}, {241, "ntilde"}, {242, "ograve"}, {243, "oacute"}, {244, "ocirc"},
    {245, "otilde"}, {246, "ouml"}, {247, "divide"}, {248, "oslash"}, {249, "ugrave"},
    {250, "uacute"}, {251, "ucirc"}, {252, "uuml"}, {253, "yacute"}, {254, "thorn"},
    {255, "yuml"},
};

// Linear scan in table order, so a duplicated name resolves to its first entry. The strncmp over
// `size` bytes plus the check that the entry ends at `size` demands an exact, whole-name match.
// For example, "am" (size 2) matches the first two bytes of "amp", but "amp"[2] is 'p', so it is
// rejected. With size 0, no entry matches because every name in the table is non-empty.
int html_entity_value(const char* name, size_t size) {
  for (const HtmlEntity& e : html_entity_table)
    if (strncmp(e.name, name, size) == 0 && e.name[size] == 0) return e.value;
  return -1;
}

namespace {

// The characters of windows-1252 at 0x80-0x9F (0 where it has none): the
// replacement table of numeric references, and the code page's bytes for
// code points past 0xFF.
constexpr uint16_t kWindows1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 0x80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,       // 0x88
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 0x90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,  // 0x98
};

}  // namespace

int html_char_ref_byte(uint32_t code_point) {
  // 0, values past the Unicode range and UTF-16 surrogates have no byte of their own and give -1.
  if (code_point == 0 || code_point > 0x10FFFF || (code_point >= 0xD800 && code_point < 0xE000)) return -1;
  // Outside 0x80-0x9F, a code point up to 0xFF is its own byte, for example 0xE9 gives 233. A
  // higher one is searched among the windows-1252 characters, for example U+2026 sits at index 5
  // and gives 0x85.
  if (code_point < 0x80 || code_point >= 0xA0) {
    if (code_point <= 0xFF) return static_cast<int>(code_point);
    // The table's 0 slots can never match here, since code_point is past 0xFF on this path.
    for (int i = 0; i < 32; ++i)
      if (kWindows1252High[i] == code_point) return 0x80 + i;
    return -1;
  }
  // A code point in 0x80-0x9F keeps its own value when windows-1252 defines a character at that
  // byte. For example, 0x85 gives 0x85, while 0x81 (table slot 0) gives -1.
  return kWindows1252High[code_point - 0x80] ? static_cast<int>(code_point) : -1;
}

}  // namespace vorlane::engine
