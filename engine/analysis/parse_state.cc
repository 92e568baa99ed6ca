/*
 * Keeps a growable array of tokens over a text; each token is a type byte plus a pointer and a
 * length into that text. InitParseState sizes the array to a quarter of the text's length.
 * AddParseState appends and grows by kGrowth entries only while growable is set, and
 * FreeParseState releases the tokens and owned_text. The copy helpers drop control, punctuation
 * and space bytes, and DumpParseState logs every token when LOG_PARSE_STATE is enabled.
 */
#include "engine/analysis/parse_state.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "base/alloc.h"
#include "base/cclass.h"
#include "base/log.h"
#include "base/mapfile.h"

namespace vorlane::engine {

namespace {
inline bool is_separator_byte(unsigned char c) { return c_class(c) & (CC_CNTRL | CC_PUNCT | CC_SPACE); }
inline constexpr uint32_t kGrowth = 100;
}  // namespace

ParseState InitParseState(const char* text) {
  ParseState s{};
  s.text = text;
  // A 40-byte text gets 10 slots. An empty text allocates one slot but keeps capacity at 0, so the
  // first add grows the array to 100.
  s.capacity = static_cast<uint32_t>(strlen(text) / 4);
  s.tokens = static_cast<ParseToken*>(s_malloc(sizeof(ParseToken) * (s.capacity ? s.capacity : 1)));
  memset(s.tokens, 0, sizeof(ParseToken) * (s.capacity ? s.capacity : 1));
  s.count = 0;
  s.growable = 1;
  return s;
}

int AddParseState(ParseState* state, const char* start, int32_t length, char type) {
  if (state->count >= state->capacity) {
    if (!state->growable) {
      // A fixed-size state refuses the token and returns -1 without storing it.
      report_error("AddParseState: realloc()", state->text);
      return -1;
    }
    state->capacity += kGrowth;
    state->tokens = static_cast<ParseToken*>(s_realloc(state->tokens, sizeof(ParseToken) * state->capacity));
  }
  state->tokens[state->count++] = {type, start, length};
  return 0;
}

void FreeParseState(ParseState state) {
  s_free(state.tokens);
  s_free(state.owned_text);
}

// out needs room for token.length bytes plus a NUL; the returned pointer is at the NUL, so further
// text can be appended there.
char* CopyTokenText(const ParseToken& token, char* out, int lowercase) {
  for (int32_t i = 0; i < token.length; ++i) {
    unsigned char c = static_cast<unsigned char>(token.start[i]);
    if (is_separator_byte(c)) continue;
    *out++ = static_cast<char>(lowercase ? c_tolower(c) : c);
  }
  *out = '\0';
  return out;
}

// Both buffers need token.length + 1 bytes; the return value is the number of bytes kept after
// separators are dropped.
int32_t CopyTokenCases(const ParseToken& token, char* lower, char* written) {
  int32_t n = 0;
  for (int32_t i = 0; i < token.length; ++i) {
    unsigned char c = static_cast<unsigned char>(token.start[i]);
    if (is_separator_byte(c)) continue;
    written[n] = static_cast<char>(c);
    lower[n] = static_cast<char>(c_tolower(c));
    ++n;
  }
  lower[n] = '\0';
  written[n] = '\0';
  return n;
}

char* TokenText(const ParseToken& token, char* out) {
  // A token of type 0 prints as '?', and any other non-word token prints as its type byte.
  if (token.type == 0) {
    out[0] = '?';
    out[1] = '\0';
    return out + 1;
  }
  if (!is_word_type(token.type)) {
    out[0] = token.type;
    out[1] = '\0';
    return out + 1;
  }
  return CopyTokenText(token, out, 0);
}

const char* FormatToken(const ParseToken* token, char* buffer) {
  if (!token) return "*NULL*";
  int shown = token->length < 50 ? token->length : 50;
  // At most 50 bytes are shown; a negative length shows none.
  if (shown < 0) shown = 0;
  snprintf(buffer, kFormatTokenSize, "\"%.*s\" (%c)", shown, token->start, token->type);
  return buffer;
}

void DumpParseState(const ParseState& state, const char* label) {
  if (!(log_mask.load(std::memory_order_relaxed) & LOG_PARSE_STATE)) return;
  log_msg(LOG_PARSE_STATE, "ParseState at %s\n", label);
  std::string text;
  for (uint32_t i = 0; i < state.count; ++i) {
    const ParseToken& t = state.tokens[i];
    // length + 2 bytes fit a word's text plus its NUL, or a one-character form plus its NUL.
    text.assign(static_cast<size_t>(t.length > 0 ? t.length : 0) + 2, '\0');
    TokenText(t, text.data());
    log_msg(LOG_PARSE_STATE, "%s", text.c_str());
  }
  log_msg(LOG_PARSE_STATE, "%d used of %d\n", static_cast<int>(state.count), static_cast<int>(state.capacity));
}

}  // namespace vorlane::engine
