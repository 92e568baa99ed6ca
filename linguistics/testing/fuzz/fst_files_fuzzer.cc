// Harness: transducer, tagger-model and dictionary files. A sound resource
// set is written once by the project's writers (engine/testing/
// test_language.h, with the general tokenizer of the English set); an
// input's first byte chooses the file it replaces, the rest is the file:
// 0 ".tok", 1 ".is", 2 ".clg", 3 ".hmm", 4 ".npr", 5 ".usr". The set's files
// are then opened and used as a resource set uses them: a sentence
// tokenised, words looked up in every lookup mode, tokens tagged, tags
// grouped, a client dictionary consulted.
#include <cstring>
#include <string>
#include <vector>

#include "engine/testing/test_language.h"
#include "linguistics/fst/dictionary.h"
#include "linguistics/fst/fst_interface.h"
#include "linguistics/fst/lookup.h"
#include "linguistics/zop/grouper.h"
#include "linguistics/zop/hmm_model.h"
#include "linguistics/zop/tagger.h"
#include "linguistics/zop/tokenizer.h"
#include "platform/testing/fuzz_support.h"
#include "tools/fst/fst_writer.h"
#include "tools/zop/tokenizer_net.h"

using namespace vorlane;

namespace {

// Indexed by the input's first byte modulo 6; each index is also the slot for that file in the
// path array built per input.
const char* const kSuffixes[] = {".tok", ".is", ".clg", ".hmm", ".npr", ".usr"};
// Includes possessives, a contraction, a decimal number, parentheses and an abbreviation.
constexpr const char* kSentence = "The men's dogs, don't they run? It's 3.5 km (roughly) from St. Paul's.";

// Writes the sound set once under a base path without a suffix. The ".tok" file is written
// separately from tokenizer_desc, and ".usr" holds two dictionary lines; 25 is the length of that
// literal.
const std::string& sound_set() {
  static const std::string base = [] {
    std::string b = fuzz::scratch_file("sound/test"), error;
    std::filesystem::create_directories(fuzz::scratch_file("sound"));
    if (!engine::write_test_language(b, &error)) std::abort();
    fstw::FileDesc tok;
    if (!zopw::tokenizer_desc(&tok, &error) || !fstw::fst_write_file(b + ".tok", tok, &error)) std::abort();
    fuzz::write_file(b + ".usr", reinterpret_cast<const uint8_t*>("dogs dog[NN]\nran run[VB]\n"), 25);
    return b;
  }();
  return base;
}

// Each seed is one sound file, prefixed with its own index, so that the mutated file replaces
// itself.
void write_seeds(const fuzz::Seeds& seeds) {
  for (int i = 0; i < 6; ++i)
    seeds.add(std::string("sound") + kSuffixes[i],
              std::string(1, static_cast<char>(i)) + fuzz::read_file(sound_set() + kSuffixes[i]));
}

// Feeds the rest of the sentence repeatedly and advances by the bytes consumed. A result of 0 or
// less stops the loop, so a tokenizer that consumes nothing cannot loop forever.
void tokenize(const void* fsm) {
  void* tokenizer = tokenizer_create(fsm, 0, nullptr);
  if (fst_status(tokenizer) != 0) return;
  TokenRecord records[256];
  char work[4096];
  int32_t count = 0;
  const int32_t length = static_cast<int32_t>(std::strlen(kSentence));
  for (int32_t at = 0; at < length;) {
    const int32_t used = tokenize_text(kSentence + at, length - at, tokenizer, 1, records, 256, work, sizeof work, &count);
    if (used <= 0) break;
    at += used;
  }
  tokenizer_free(tokenizer);
}

// Looks up nine words, including bracketed and one-letter forms, in seven lookup modes; dictionary
// may be null when the ".usr" file failed to load.
void look_up(const void* fsm, void* dictionary) {
  char out[2048];
  for (const char* word : {"dogs", "men", "running", "cities", "football", "paris", "x", "don't", "a[N]"})
    for (int32_t mode : {2, 3, 5, 7, 8, 9, 11}) fst_lookup(word, 0x7FFFFFFF, out, sizeof out, mode, fsm, dictionary, 0);
}

// Each stage runs only when the previous one reported status 0, and each is released in reverse
// order. The model is opened from a path here, not from an already opened handle.
void tag_and_group(const void* clg, const std::string& hmm_path, const void* npr) {
  void* hmm = hmm_open(hmm_path.c_str(), clg);
  if (fst_status(hmm) == 0) {
    void* buffer = tagger_buffer_create(64, 1024, hmm);
    if (fst_status(buffer) == 0) {
      // Seven NUL-separated tokens, matching the count of 7 passed to tag_sentence.
      const char tokens[] = "the\0old\0man\0's\0dog\0ran\0.\0";
      char tags[4096];
      // Grouping runs only when tagging did not return a negative result.
      if (tag_sentence(tokens, 7, tags, sizeof tags, 1, hmm, buffer, nullptr, nullptr) >= 0) {
        void* grouper = grouper_create(npr);
        if (fst_status(grouper) == 0) {
          PhraseGroup groups[64];
          char names[1024];
          group_phrases(tags, 7, 0, groups, 64, names, sizeof names, grouper);
          grouper_free(grouper);
        }
      }
      tagger_buffer_free(buffer);
    }
    hmm_close(hmm);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  return fuzz::fuzz_init(write_seeds, [] { sound_set(); });
}

// Every path points at a sound file except the selected one, which points at a scratch file
// holding the payload.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int which = data[0] % 6;
  std::string path[6];
  for (int i = 0; i < 6; ++i) path[i] = sound_set() + kSuffixes[i];
  path[which] = fuzz::scratch_file(std::string("input") + kSuffixes[which]);
  fuzz::write_file(path[which], data + 1, size - 1);

  // All four transducers are opened whatever the selection; each use below checks its status
  // first.
  void* tok = fst_open(path[0].c_str());
  void* stemmer = fst_open(path[1].c_str());
  void* clg = fst_open(path[2].c_str());
  void* npr = fst_open(path[4].c_str());
  void* dictionary = dict_create(0, 0);
  // A dictionary that fails to load is freed and set to null, so both look_up and the lookups
  // below see no dictionary.
  if (fst_status(dictionary) == 0 && dict_load(path[5].c_str(), 0, dictionary) < 0) {
    dict_free(dictionary);
    dictionary = nullptr;
  }
  if (fst_status(tok) == 0) tokenize(tok);
  if (fst_status(stemmer) == 0) look_up(stemmer, dictionary);
  if (fst_status(clg) == 0) tag_and_group(clg, path[3], npr);
  if (dictionary) {
    char out[256];
    dict_lookup("dogs", nullptr, out, sizeof out, kDictStem, 0, dictionary);
    dict_lookup("ran", "VB", out, sizeof out, kDictTags | kDictFilterTag, 0, dictionary);
    dict_free(dictionary);
  }
  for (void* f : {tok, stemmer, clg, npr}) fst_close(f);
  return 0;
}
