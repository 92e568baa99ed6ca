/*
 * Cuts a NUL-terminated text into typed tokens and then refines their types in a fixed order.
 * ParseTokens splits the text into separator runs and word tokens (abbreviations, numbers, stop
 * words, capitalised and lower-case words), makes some runs hard stops, and ends with a
 * zero-length token at the NUL. The later passes only retype tokens in place: ParseHardStop marks
 * sentence ends, ParseGlue marks separators that join neighbours, ParseBreak makes the remaining
 * untyped separators soft, and ParseUnHardStop can soften hard stops. ParseGlue and ParseBreak
 * touch only untyped tokens, so hard stops set earlier survive them. WordTokens copies the word
 * tokens out.
 */
#include "engine/analysis/token_passes.h"

#include <cstring>

#include "base/alloc.h"
#include "base/cclass.h"
#include "base/log.h"
#include "engine/analysis/stopwords.h"

namespace vorlane::engine {

namespace {

// Reads a byte as unsigned, so values 128 to 255 index the class table and compare as positive.
inline unsigned char byte(const char* p) { return static_cast<unsigned char>(*p); }
// NUL is a control byte: it ends a word ("U.S.A." at the end of a text is
// followed by a separator byte) but never belongs to a run.
inline bool is_separator_byte(unsigned char c) { return c_class(c) & (CC_CNTRL | CC_PUNCT | CC_SPACE); }
// Because NUL is neither a run byte nor a word byte, both scans in ParseTokens stop at the end of
// the text.
inline bool is_run_byte(unsigned char c) { return c != 0 && is_separator_byte(c); }
inline bool is_word_byte(unsigned char c) { return c != 0 && !is_separator_byte(c); }
inline bool is_tab_or_blank(unsigned char c) { return c == '\t' || c == ' '; }
inline bool is_line_end(unsigned char c) { return c == '\n' || c == '\r'; }

// Bytes that may bind neighbouring words into one compound.
bool only_glue_bytes(const ParseToken& t) {
  // Zero-length tokens, such as the end token, never count as glue. strchr matches its own
  // terminator when given '\0', which is why NUL is tested separately.
  if (t.length <= 0) return false;
  for (int32_t i = 0; i < t.length; ++i)
    if (!strchr(".,-_& \t\n\r", t.start[i]) || t.start[i] == '\0') return false;
  return true;
}

bool is_name_type(char type) { return type == kTokNumber || type == kTokCapital || type == kTokOther; }
bool is_one_byte(const ParseToken& t, char c) { return t.length == 1 && t.start[0] == c; }

// Abbreviation with points ("U.S.A.", "e.g."): the length of the token, or 0.
int32_t abbreviation_length(const char* p) {
  // Each letter followed by a point adds two bytes, and one blank after the point is taken as
  // well. For "U.S.A. x" the loop stops after the blank with span 7; the trailing blank is given
  // back (span 6), and the blank that follows is a separator, so 6 is returned. "e.g." at the end
  // of the text gives 4, because the NUL counts as a separator. "A. B" gives 0, since its span of
  // 3 is under 4.
  const char* s = p;
  while (c_isalpha(byte(s)) && s[1] == '.') {
    s += 2;
    if (*s == ' ') ++s;
  }
  int32_t span = static_cast<int32_t>(s - p);
  if (span > 4 && s[-1] == ' ') {
    --s;
    --span;
  }
  return span >= 4 && is_separator_byte(byte(s)) ? span : 0;
}

// A number: a digit run, with groups of ",ddd" when the run is shorter than
// four digits. 0 when the number test is abandoned (a comma and a digit
// follow).
int32_t number_length(const char* p) {
  const char* q = p;
  while (c_isdigit(byte(q))) ++q;
  // For "1,234,567" one digit is read, then the groups ",234" and ",567", for 9 bytes. For
  // "12345,678" no groups are tried because the run has five digits. A group followed by a fourth
  // digit, as in "1,2345", is not taken.
  if (q - p < 4) {
    while (q[0] == ',' && c_isdigit(byte(q + 1)) && c_isdigit(byte(q + 2)) && c_isdigit(byte(q + 3)) &&
           !c_isdigit(byte(q + 4)))
      q += 4;
  }
  // This also turns "12345,678" and "1,23" into 0. ParseTokens then falls back to its word scan,
  // which stops at the comma and types the digits as a number.
  if (q[0] == ',' && c_isdigit(byte(q + 1))) return 0;
  return static_cast<int32_t>(q - p);
}

}  // namespace

char ClassifySeparator(const char* span, int32_t* length) {
  // Remembers whether '\n' or '\r' started the first line break, so "\n\n" and "\r\n\r\n" count as
  // an empty line while a single "\r\n" does not.
  unsigned char first_line_end = 0;
  for (int32_t i = 0; i < *length; ++i) {
    unsigned char c = byte(span + i);
    // next may be the byte just after the run. At the end of the text that byte is the NUL, so the
    // read stays inside the string.
    unsigned char next = byte(span + i + 1);
    if (c == '-' && next == '-') return kTokHard;
    if (is_line_end(c)) {
      if (!first_line_end) {
        first_line_end = c;
      } else if (c == first_line_end) {
        return kTokHard;  // an empty line
      }
      // A line end followed by a blank, a tab or a dash (an indented line or a dash item) makes
      // the run hard.
      if (is_tab_or_blank(next) || next == '-') return kTokHard;
      // A bullet letter at the start of a line is swallowed.
      if ((next == 'o' || next == 'O') && is_tab_or_blank(byte(span + i + 2))) {
        *length += 2;
        // The 'o' is a word byte, so this line end was the last byte of the run. Adding 2 puts the
        // letter and its blank into the separator, and ParseTokens steps over them.
        return kTokHard;
      }
    }
    // Two blanks or tabs in a row, or any byte of the set below, make the whole run hard. A single
    // blank, comma or point leaves the run untyped.
    if (is_tab_or_blank(c) && is_tab_or_blank(next)) return kTokHard;
    if (c != 0 && strchr("\t!;<>?{}", c)) return kTokHard;
  }
  return 0;
}

ParseState ParseTokens(const char* line_start, ParseState state, int stopwords, const zop_handle& handle) {
  // The table is looked up once per call, and only when stop words are asked for; without it no
  // word is typed as a stop word.
  const StopWordTable* table = stopwords ? &FindStopWordTable(handle) : nullptr;
  const char* p = state.text;
  while (*p) {
    if (is_run_byte(byte(p))) {
      const char* q = p;
      char type = 0;
      while (is_run_byte(byte(q))) {
        if (is_line_end(byte(q))) {
          // A short line (a heading, a list item) ends with a hard stop.
          ptrdiff_t distance = q - line_start;
          // line_start moves to each line end, so distance counts the bytes since the previous
          // line end, or since the start passed in. For "Title\nBody" it is 5, which makes the run
          // hard, while the 1 between the bytes of "\r\n" does not.
          if (distance >= 2 && distance <= 12) type = kTokHard;
          line_start = q;
        }
        ++q;
      }
      int32_t length = static_cast<int32_t>(q - p);
      // ClassifySeparator is consulted only when the short-line rule has not already made the run
      // hard.
      if (!type) type = ClassifySeparator(p, &length);
      // A nonzero result from AddParseState ends tokenising at once, returning the tokens added so
      // far without the end token.
      if (AddParseState(&state, p, length, type) != 0) return state;
      // length may exceed the scanned run by a swallowed bullet.
      p += length;
      continue;
    }

    // Abbreviations are tried before numbers and words, so "e.g." stays one token.
    if (int32_t span = abbreviation_length(p)) {
      if (AddParseState(&state, p, span, kTokOther) != 0) return state;
      p += span;
      continue;
    }

    if (c_isdigit(byte(p))) {
      if (int32_t digits = number_length(p)) {
        if (AddParseState(&state, p, digits, kTokNumber) != 0) return state;
        p += digits;
        // A letter straight after the digits, as in "10km", gets a zero-length glue token that
        // joins the number and the word.
        if (c_isalpha(byte(p)) && AddParseState(&state, p, 0, kTokGlue) != 0) return state;
        continue;
      }
    }

    // p is at a word byte here, since run bytes and the NUL were handled above, so the word has at
    // least one byte.
    const char* q = p;
    int upper = 0, lower = 0, digits = 0;
    while (is_word_byte(byte(q))) {
      unsigned char c = byte(q);
      if (c_isupper(c)) ++upper;
      if (c_islower(c)) ++lower;
      if (c_isdigit(c)) ++digits;
      ++q;
    }
    int32_t length = static_cast<int32_t>(q - p);
    char type;
    // A stop word is tested first. A word starting upper case is capital when that is its only
    // upper-case letter and it has no digits ("Paris"), and other otherwise ("NASA", "B2").
    // Without digits, a word is lower when all its letters are lower case ("paris") and other
    // otherwise ("iPhone"). With digits, it is a number only when it has no letters, and other
    // otherwise ("v2").
    if (table && LookupStopWord(p, length, *table)) {
      type = kTokStop;
    } else if (c_isupper(byte(p))) {
      type = upper < 2 && digits == 0 ? kTokCapital : kTokOther;
    } else if (digits == 0) {
      type = lower > 0 && upper == 0 ? kTokLower : kTokOther;
    } else {
      type = upper == 0 && lower == 0 ? kTokNumber : kTokOther;
    }
    if (AddParseState(&state, p, length, type) != 0) return state;
    p = q;
  }
  // The zero-length end token starts at the NUL, a control byte, so ParseBreak later types it
  // soft.
  AddParseState(&state, p, 0, 0);
  return state;
}

void ParseHardStop(ParseState state) {
  for (uint32_t i = 0; i + 1 < state.count; ++i) {
    const ParseToken& t = state.tokens[i];
    ParseToken& next = state.tokens[i + 1];
    // A number, or a lower-case word of at least two bytes, followed by a point and white space
    // ends a sentence, as in "in 2020. Then". "Mr. Smith" is left alone because "Mr" is typed
    // capital. The length test keeps start[1] inside the token, and the separator becomes hard
    // whatever type it had.
    bool ends = t.type == kTokNumber || (t.type == kTokLower && t.length >= 2);
    if (ends && next.length >= 2 && next.start[0] == '.' && c_isspace(byte(next.start + 1))) next.type = kTokHard;
  }
}

void ParseGlue(ParseState state) {
  // Each step looks at a triple, so fewer than three tokens leave nothing to glue.
  if (state.count < 3) return;
  ParseToken* T = state.tokens;
  const uint32_t third_last = state.count - 3;
  for (uint32_t i = 0; i <= third_last; ++i) {
    const ParseToken& t = T[i];
    ParseToken& m = T[i + 1];
    const ParseToken& u = T[i + 2];
    // Only untyped separators are candidates: hard stops, and separators glued by an earlier
    // triple, keep their type.
    if (m.type != 0) continue;
    // A lone apostrophe is glued whatever surrounds it, as in "don't".
    if (is_one_byte(m, '\'')) {
      m.type = kTokGlue;
    } else if (t.type == kTokNumber && u.type == kTokNumber && is_one_byte(m, ':')) {
      m.type = kTokGlue;  // 10:30
    } else if (is_name_type(t.type) && is_name_type(u.type)) {
      if (only_glue_bytes(m)) m.type = kTokGlue;  // New York, AT&T, 3.14
    } else if ((t.type == kTokCapital || t.type == kTokOther) && u.type == kTokStop) {
      // Bank of America, Queen of the Night: a chain of stop words between
      // two names.
      uint32_t k = i;
      while (k + 2 <= third_last && only_glue_bytes(T[k + 1]) && T[k + 2].type == kTokStop) k += 2;
      // For "Bank of America", k starts at "Bank" and steps over " of" to stand on "of". It then
      // finds a blank followed by the capital "America", so both blanks are glued. The while test
      // keeps k + 2 within third_last, so T[k + 2] here is at most the last token.
      if (only_glue_bytes(T[k + 1]) && (T[k + 2].type == kTokCapital || T[k + 2].type == kTokOther)) {
        // Only untyped tokens between the two names are glued, so the stop words in the chain keep
        // kTokStop.
        for (uint32_t j = k + 1; j > i; --j)
          if (T[j].type == 0) T[j].type = kTokGlue;
      }
    } else if (is_word_type(t.type) && is_word_type(u.type) && m.length == 1 && m.start[0] != '\0' &&
               strchr("-./@\\_", m.start[0])) {
      m.type = kTokGlue;  // e-mail, and/or
    }
  }
}

void ParseBreak(ParseState state) {
  for (uint32_t i = 0; i < state.count; ++i) {
    ParseToken& t = state.tokens[i];
    // Untyped separator runs and the end token become soft breaks; every word token was already
    // typed by ParseTokens.
    if (t.type == 0 && is_separator_byte(byte(t.start))) t.type = kTokSoft;
  }
}

void ParseUnHardStop(ParseState state) {
  for (uint32_t i = 0; i < state.count; ++i)
    if (state.tokens[i].type == kTokHard) state.tokens[i].type = kTokSoft;
}

ParseState TokenizeText(const char* text, ParseState* given, int stopwords, const zop_handle& handle) {
  ParseState state = given ? *given : InitParseState(text);
  state = ParseTokens(state.text, state, stopwords, handle);
  DumpParseState(state, "  (ParseTokens)");
  ParseHardStop(state);
  DumpParseState(state, "  (ParseHardStop)");
  ParseGlue(state);
  DumpParseState(state, "  (ParseGlue)");
  ParseBreak(state);
  DumpParseState(state, "  (ParseBreak)");
  if (!stopwords) {
    ParseUnHardStop(state);
    DumpParseState(state, "  (ParseUnHardStop)");
  }
  // The final state is written back so that a caller passing given sees the tokens that were
  // appended.
  if (given) *given = state;
  return state;
}

ParseState TokenizeTextCopy(const char* text, size_t length, int stopwords, const zop_handle& handle) {
  // The copy gets its own NUL after length bytes, and owned_text hands it to the state.
  char* copy = static_cast<char*>(s_malloc(length + 1));
  memcpy(copy, text, length);
  copy[length] = '\0';
  ParseState state = InitParseState(copy);
  state.owned_text = copy;
  return TokenizeText(copy, &state, stopwords, handle);
}

int WordTokens(const ParseState& state, char* out, size_t size, int lowercase) {
  char* p = out;
  char* const end = out + size;
  int count = 0;
  uint32_t i = 0;
  // The loop stops once two or fewer bytes remain. A word is written only if more than length + 4
  // bytes remain: with 16 bytes left, a 3-byte word (needing more than 7) is written, while a word
  // that does not fit is skipped and later, shorter ones may still be written.
  for (; i < state.count && end - p > 2; ++i) {
    const ParseToken& t = state.tokens[i];
    // The word, its NUL and the NULs that end the list must fit.
    if (is_word_type(t.type) && t.length >= 0 && end - p > static_cast<ptrdiff_t>(t.length) + 4) {
      p = CopyTokenText(t, p, lowercase) + 1;
      ++count;
    }
  }
  // The note is logged only when the loop ran out of room before the last token, not when single
  // words were skipped.
  if (i < state.count) log_msg(LOG_INFO, "WordTokens: not enough buffer for all tokens: %.1024s", out);
  // With no word written, one extra NUL is added, so a buffer of at least four bytes starts with
  // four NULs. Otherwise the last word's NUL is followed by up to three more.
  if (count == 0 && p < end) *p++ = '\0';
  for (int k = 0; k < 3 && p < end; ++k) *p++ = '\0';
  return count;
}

}  // namespace vorlane::engine
