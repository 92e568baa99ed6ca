// Harness: language-identification files. An input's first byte chooses
// the file the rest replaces: even, the language file (beside a sound init
// file); odd, the init file (beside a sound language file). Both are written
// once by the project's writers; the engine is then loaded and identifies a
// few texts in several encodings.
#include <cstring>
#include <string>

#include "linguistics/lid/lid_engine.h"
#include "linguistics/lid/lid_language_file.h"
#include "linguistics/testing/lid_test_model.h"
#include "platform/testing/fuzz_support.h"

using namespace vorlane;

namespace {

constexpr const char* kInit = "-300\n1 L 1 5\n5 L 1 5\n18 L 12\n19 L 12\n";

const std::string& language_file() {
  static const std::string path = [] {
    std::string p = fuzz::scratch_file("sound.lng");
    if (!lid_write_language_file(p.c_str(), lid_test::tiny_model())) std::abort();
    return p;
  }();
  return path;
}

void write_seeds(const fuzz::Seeds& seeds) {
  seeds.add("language-file", std::string(1, 0) + fuzz::read_file(language_file()));
  seeds.add("init-file", std::string(1, 1) + kInit);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  return fuzz::fuzz_init(write_seeds, [] { language_file(); });
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string input = fuzz::scratch_file("input");
  fuzz::write_file(input, data + 1, size - 1);
  std::string init = fuzz::scratch_file("lid.ini"), language = language_file();
  if (data[0] % 2 == 0) {
    fuzz::write_file(init, reinterpret_cast<const uint8_t*>(kInit), std::strlen(kInit));
    language = input;
  } else {
    init = input;
  }
  int error = 0;
  lid_engine* engine = lid_create(init.c_str(), language.c_str(), &error);
  if (!engine) return 0;
  lid_result rows[16];
  for (const char* text : {"the cat sat on the mat", "das ist der Hund", "\x82\xb1\x82\xf1", "", "t"})
    lid_identify(engine, text, static_cast<int>(std::strlen(text)), rows, 16, nullptr, 0);
  const int candidates[] = {1, 19};
  lid_identify(engine, "the the the", 11, rows, 2, candidates, 2);
  lid_destroy(engine);
  return 0;
}
