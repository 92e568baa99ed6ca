/*
 * Turns parsed word tokens into the strings a search index stores: the word itself, one shortest
 * stem, or every stem with its compound parts, each ended by a NUL and packed one after another
 * into a caller's buffer. PrintWordStemMulti makes a lower-cased and an as-written copy of a token
 * and hands them to all_stems or shortest_stem, which query the linguistics calls and strip the
 * stemmer's markup bytes. WordOrStem wraps it for one token, and StemTokens walks a whole parse
 * state, stops when room runs short and ends the list with NUL bytes. Each writer returns the
 * position of its last NUL, or null when nothing fit.
 */
#include "engine/analysis/stem_output.h"

#include <cstring>

#include "base/cclass.h"
#include "base/log.h"
#include "engine/analysis/ling_calls.h"

namespace vorlane::engine {

namespace {

// Fixed size of the local area all_stems asks the stemmer to fill; a string not ended within it is
// dropped.
inline constexpr int32_t kStemArea = 500;

const char* status_text(int32_t status, char* buffer, int32_t size) {
  buffer[0] = '\0';
  ling_calls.error_message(status, buffer, size);
  // Ends the message even if error_message fills the whole buffer.
  buffer[size - 1] = '\0';
  return buffer;
}

// Writes text and its NUL when they fit; the position of the NUL, or null.
char* put_string(char* out, int32_t room, const char* text) {
  size_t n = strlen(text);
  // Needs room for the text plus its NUL: "abc" needs room 4, and with room 3 nothing is written
  // and null comes back.
  if (room <= 0 || n + 1 > static_cast<size_t>(room)) return nullptr;
  memcpy(out, text, n + 1);
  return out + n;
}

// A set of markup bytes of the stemmer's output, as a table (NUL is in none).
struct MarkupSet {
  bool in[256] = {};
  constexpr explicit MarkupSet(const char* bytes) {
    for (; *bytes; ++bytes) in[static_cast<unsigned char>(*bytes)] = true;
  }
  constexpr bool operator()(unsigned char c) const { return in[c]; }
};

constexpr MarkupSet kStemMarkup("#-<=>_|");   // dropped from whole stems
constexpr MarkupSet kJoinMarkup("<=>|");      // dropped from compound parts
constexpr MarkupSet kPartMarkup("#-_");       // ends a compound part
// Removed anywhere in a shortest stem, so "walk-ed" becomes "walked".
constexpr MarkupSet kShortestMarkup("|#-<>=");

// All stems (option 3 and any option other than 7 and 10806).
char* all_stems(const char* lower, const char* written, bool capitalised, bool inner, char* out, int32_t size,
                int* count, const zop_handle& handle, const void* dictionary, int32_t reserved) {
  char area[kStemArea];
  memset(area, 0, sizeof area);
  int32_t n = ling_calls.lookup(lower, kWholeWord, area, kStemArea, kLookupAllStems, handle.stemmer, dictionary,
                                reserved);
  // A word outside the alphabet is not logged; like any failed or empty lookup it falls through to
  // writing the word as written.
  if (n < 0 && n != kStatusNotInAlphabet) {
    char text[128];
    log_msg(LOG_INFO, "PrintWordStemMulti(ALL_STEMS) ZOP error: word=\"%s\", status=%d, %s", lower, n,
            status_text(n, text, sizeof text));
  }
  // The word as written stands in for its stems, so count is 1 when it fit and 0 when it did not.
  if (n <= 0 || area[0] == '\0') {
    char* end = put_string(out, size, written);
    *count = end ? 1 : 0;
    return end;
  }

  char* const limit = out + size;
  char* q = out;
  char* last_nul = nullptr;
  bool among = false;
  // Inner capitals keep every string as the stemmer gave it; only a word capitalised at its first
  // letter alone gets the first letter of each written string upper-cased.
  bool cap_letters = capitalised && !inner;
  bool full = false;

  // First sweep: each stem without its markup; is the word among them?
  {
    // The sweep ends after n NULs or at the end of the area, whichever comes first.
    int strings = 0;
    char* begin = q;
    for (int32_t k = 0; k < kStemArea && strings < n; ++k) {
      unsigned char c = static_cast<unsigned char>(area[k]);
      if (kStemMarkup(c)) continue;
      if (c == 0) {
        ++strings;
        if (q == begin) continue;  // a stem of markup only writes nothing
        // Every byte, the NUL included, is checked against limit before it is written, so nothing
        // lands at or past out + size.
        if (q >= limit) {
          full = true;
          break;
        }
        *q = '\0';
        // Compared after upper-casing, so a capitalised word that matches its own capitalised stem
        // is not appended again.
        if (strcmp(begin, written) == 0) among = true;
        last_nul = q++;
        ++*count;
        begin = q;
        continue;
      }
      if (q >= limit) {
        full = true;
        break;
      }
      if (cap_letters && q == begin && c_isalpha(c)) c = c_toupper(c);
      *q++ = static_cast<char>(c);
    }
    // An unfinished string (no NUL within the area) is dropped.
    if (full) q = last_nul ? last_nul + 1 : out;
    else q = begin;
  }

  // Second sweep: the compound parts of the stems that have any.
  if (!full) {
    // Parts follow the whole stems; a stem without part markup is written and then taken back, so
    // only split stems add strings. For "foot#ball" the '#' closes "foot" and the NUL closes
    // "ball".
    int strings = 0;
    char* stem_begin = q;
    char* part_begin = q;
    bool split = false;
    for (int32_t k = 0; k < kStemArea && strings < n; ++k) {
      unsigned char c = static_cast<unsigned char>(area[k]);
      if (kJoinMarkup(c)) continue;
      if (c == 0 || kPartMarkup(c)) {
        if (c != 0) split = true;
        // A NUL closes a part only in a stem already split; an unsplit stem is left whole to be
        // taken back.
        if (c != 0 || split) {
          if (q > part_begin) {  // empty parts are not written
            if (q >= limit) {
              full = true;
              break;
            }
            *q = '\0';
            last_nul = q++;
            ++*count;
          }
          part_begin = q;
        }
        if (c == 0) {
          ++strings;
          if (!split) q = stem_begin;  // an unsplit stem is taken back
          stem_begin = part_begin = q;
          split = false;
        }
        continue;
      }
      if (q >= limit) {
        full = true;
        break;
      }
      if (cap_letters && q == part_begin && c_isalpha(c)) c = c_toupper(c);
      *q++ = static_cast<char>(c);
    }
    // Parts of an unfinished stem that were already written stay; the
    // unfinished string is dropped.
    if (full) q = last_nul ? last_nul + 1 : out;
    else q = split ? part_begin : stem_begin;
  }

  // Running out of room logs and skips the word; otherwise the word is appended only when no stem
  // equalled it and it still fits.
  if (full) {
    log_msg(LOG_INFO, "PrintWordStemMulti: ran out of buffer stemming \"%s\", len=%d", lower, size);
  } else if (!among) {
    if (char* end = put_string(q, static_cast<int32_t>(limit - q), written)) {
      last_nul = end;
      ++*count;
    }
  }
  // Null when not even one string fit.
  return last_nul;
}

// One stem (options 7 and 10806).
char* shortest_stem(const char* lower, size_t lower_length, const char* written, bool capitalised, bool inner,
                    char* out, int32_t size, int* count, const zop_handle& handle, int option, const void* dictionary,
                    int32_t reserved) {
  // The folded option both looks up and falls back to the lower-cased word; kStemShortest falls
  // back to the word as written.
  const char* word = option == kStemShortestFolded ? lower : written;
  int32_t room = size < kStemRoom ? size : kStemRoom;
  auto give_word = [&]() {
    char* end = put_string(out, room, word);
    *count = end ? 1 : 0;
    return end;
  };
  if (room <= 0) return nullptr;
  // Under kStemShortest, inner capitals, or a capitalised first letter with a handle not named
  // "german", keep the word unstemmed; the folded option stems all of them.
  if (option == kStemShortest && (inner || (capitalised && strcmp(handle.name, "german") != 0)))
    return give_word();

  int32_t n = 0;
  if (dictionary) {
    // The dictionary writes its entries into out as NUL-ended strings and returns how many; 0
    // falls through to the transducer.
    n = ling_calls.dict_lookup(lower, nullptr, out, room, kDictStemPart, 0, dictionary);
    if (n < 0) {
      char text[128];
      log_msg(LOG_WARNING, "PrintWordStemMulti(USER_DICT) ZOP error: word=\"%s\", status=%d, %s", lower, n,
              status_text(n, text, sizeof text));
      return give_word();
    }
    if (n > 1) {
      // The shortest of the entries (the first of equal length) to the start.
      const char* best = out;
      size_t best_length = strnlen(out, static_cast<size_t>(room));
      const char* s = out;
      for (int32_t k = 0; k < n; ++k) {
        size_t left = static_cast<size_t>(out + room - s);
        size_t length = strnlen(s, left);
        // An entry that reaches the end of room without a NUL ends the search.
        if (length == left) break;
        // Strictly shorter only: for "mouse", "mous", "mice" the second wins, and the tie with
        // "mice" keeps it.
        if (length < best_length) {
          best = s;
          best_length = length;
        }
        s += length + 1;
      }
      memmove(out, best, best_length);
      out[best_length] = '\0';
      n = 1;
    }
  }
  if (n == 0) {
    n = ling_calls.lookup(lower, kWholeWord, out, room, kLookupShortestStem, handle.stemmer, dictionary, reserved);
    if (n < 0) {
      char text[128];
      log_msg(LOG_WARNING, "PrintWordStemMulti(SHORTEST_STEM) ZOP error: word=\"%s\", status=%d, %s", lower, n,
              status_text(n, text, sizeof text));
    }
  }
  // A failure, an empty result or one with no NUL inside room all give the word instead.
  if (n <= 0 || out[0] == '\0' || strnlen(out, static_cast<size_t>(room)) == static_cast<size_t>(room))
    return give_word();

  char* q = out;
  for (char* s = out; *s; ++s)
    if (!kShortestMarkup(static_cast<unsigned char>(*s))) *q++ = *s;
  *q = '\0';
  // A stem of markup only, or one equal to the lower-cased word once stripped, gives the word, so
  // "walked" stemmed to "walk-ed" writes "walked".
  if (q == out || (static_cast<size_t>(q - out) == lower_length && memcmp(out, lower, lower_length) == 0))
    return give_word();
  *count = 1;
  return q;
}

}  // namespace

char* PrintWordStemMulti(const ParseToken& token, char* out, int32_t size, int* count, const zop_handle& handle,
                         int option, const void* dictionary, int32_t reserved) {
  *count = 0;
  if (!out) {
    log_msg(LOG_ERROR, "PrintWordStemMulti: stems arg is null pointer");
    return nullptr;
  }
  if (size <= 0) return nullptr;
  // Too long to stem: written as one empty string, counted once.
  if (token.length > kMaxStemmedWord) {
    out[0] = '\0';
    *count = 1;
    return out;
  }
  char lower[kMaxStemmedWord + 1];
  char written[kMaxStemmedWord + 1];
  const int32_t length = CopyTokenCases(token, lower, written);
  if (token.type == kTokNumber) {
    char* end = put_string(out, size, lower);
    *count = end ? 1 : 0;
    return end;
  }
  bool capitalised = c_isupper(static_cast<unsigned char>(written[0]));
  bool inner = false;
  for (int32_t k = 1; k < length; ++k)
    if (c_isupper(static_cast<unsigned char>(written[k]))) inner = true;
  // A dictionary passed in takes precedence over the handle's own.
  if (!dictionary) dictionary = handle.dictionary;

  // Any option other than the two shortest-stem options takes the all-stems path.
  if (option != kStemShortest && option != kStemShortestFolded)
    return all_stems(lower, written, capitalised, inner, out, size, count, handle, dictionary, reserved);
  return shortest_stem(lower, static_cast<size_t>(length), written, capitalised, inner, out, size, count, handle,
                       option, dictionary, reserved);
}

char* WordOrStem(const ParseToken& token, char* out, ptrdiff_t room, const zop_handle& handle, int option) {
  if (room <= 0) return nullptr;
  if (option == kStemNone) {
    // Without stemming the token text is copied whole and needs length + 1 bytes, else null.
    if (token.length < 0 || room < static_cast<ptrdiff_t>(token.length) + 1) return nullptr;
    return CopyTokenText(token, out, 1);
  }
  // Room beyond kStemRoom is not offered to the stemmer.
  int32_t size = room < kStemRoom ? static_cast<int32_t>(room) : kStemRoom;
  int count = 0;
  return PrintWordStemMulti(token, out, size, &count, handle, option, handle.dictionary, 0);
}

int StemTokens(const ParseState& state, char* out, size_t size, const zop_handle& handle, int all) {
  // The last 4 bytes are kept for the NULs that end the list.
  char* const area_end = out + size;
  // With 4 bytes or fewer end equals out, so no token fits, yet the list end is still written into
  // the area.
  char* const end = size > 4 ? area_end - 4 : out;
  char* p = out;
  int count = 0;
  uint32_t i = 0;
  bool stopped = false;
  for (; i < state.count; ++i) {
    const ParseToken& t = state.tokens[i];
    // Tokens of kMaxStemmedWord bytes or more are skipped here, so they never reach the
    // empty-string branch of PrintWordStemMulti.
    if (!is_word_type(t.type) || t.length <= 0 || t.length >= kMaxStemmedWord) continue;
    // The stemmer gets only end - p, so the last 4 bytes stay free for the list end.
    if (end - p <= static_cast<ptrdiff_t>(t.length)) {
      stopped = true;
      break;
    }
    // Numbers are copied raw, commas kept, unlike the lower-cased copy PrintWordStemMulti writes.
    if (t.type == kTokNumber) {
      memcpy(p, t.start, static_cast<size_t>(t.length));
      p[t.length] = '\0';
      p += t.length + 1;
      ++count;
      continue;
    }
    int written = 0;
    char* last = PrintWordStemMulti(t, p, static_cast<int32_t>(end - p), &written, handle, all ? kStemAll : kStemShortest,
                                    handle.dictionary, 0);
    if (!last) {
      stopped = true;
      break;
    }
    p = last + 1;
    count += written;
  }
  // An empty list gets a NUL of its own, so the list ends with four NULs whenever the area holds
  // them: the last string's NUL plus three more.
  if (count == 0 && p < area_end) *p++ = '\0';
  for (int k = 0; k < 3 && p < area_end; ++k) *p++ = '\0';
  if (stopped || p >= area_end) {
    char text[kMaxStemmedWord + 2] = "";
    // Only a token that fits the text buffer is named in the log.
    if (i < state.count && state.tokens[i].length <= kMaxStemmedWord) TokenText(state.tokens[i], text);
    log_msg(LOG_INFO, "StemTokens: buffer full, stopped at \"%.40s\" (token %d of %d)", text, static_cast<int>(i),
            static_cast<int>(state.count));
  }
  return count;
}

}  // namespace vorlane::engine
