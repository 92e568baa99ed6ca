// Harness: the character-set converter and the wide-string codecs. An
// input's first byte chooses what the rest is:
//   0-3  a text converted by every pair CharMapper supports, with the
//        mapping tables made by the project's generator;
//   4    a mapping-table file loaded for JIS X 0208 (and used);
//   5    a configuration file given to Init;
//   6-7  bytes decoded as UTF-8, UCS-2 (both orders, with and without
//        UTF-16), UCS-4 and UTF-7, and what decodes encoded back.
#include <cstring>
#include <string>
#include <vector>

#include "linguistics/charmap/char_mapper.h"
#include "linguistics/wstrop/utf7.h"
#include "linguistics/wstrop/wide_codecs.h"
#include "platform/testing/fuzz_support.h"
#include "tools/charmap/mapping_table_gen.h"

using namespace vorlane;
using namespace vorlane::linguistics;

namespace {

// Each (from, to) pair of set codes is passed to MapString by convert_all.
const int kPairs[][2] = {{3, 3}, {3, 19}, {5, 3}, {12, 3}, {7, 3}, {18, 3}, {19, 3}, {20, 3}, {21, 3}, {1, 3}, {3, 7}};

// The generator's tables are written once into a scratch directory. The harness aborts when
// generation fails, because every case reads these files.
std::string& tables() {
  static std::string dir = [] {
    std::string d = fuzz::scratch_file("tables"), error;
    std::filesystem::create_directories(d);
    if (!tools::write_mapping_tables(d, &error)) std::abort();
    return d;
  }();
  return dir;
}

// A single mapper built from the generated charmap.cfg is kept for the whole run and shared by
// cases 0-3. A nonzero Init aborts.
CharMapper& mapper() {
  static CharMapper* m = [] {
    auto* c = new CharMapper;
    std::string cfg = tables() + "/charmap.cfg";
    if (c->Init(cfg.data()) != 0) std::abort();
    return c;
  }();
  return *m;
}

// The output holds four bytes per input byte plus 16. Each pair is run twice: once with that room,
// and once with only 3 bytes, so the short-output path is exercised too.
void convert_all(CharMapper& m, const std::string& text) {
  std::vector<char> src(text.begin(), text.end()), dst(text.size() * 4 + 16);
  // Replacement bytes passed to MapString.
  char defaults[2] = {'?', '?'};
  for (const auto& p : kPairs) {
    int out = 0;
    m.MapString(p[0], p[1], src.data(), static_cast<int>(src.size()), dst.data(), static_cast<int>(dst.size()), &out,
                defaults);
    m.MapString(p[0], p[1], src.data(), static_cast<int>(src.size()), dst.data(), 3, &out, defaults);
  }
}

// Each decoder runs twice: first with a null output to count cells, then to fill them. A filled
// count that differs from the counted one, or a count larger than the n*2+4 cells reserved, aborts
// the run.
void codecs(const std::string& bytes, int flags) {
  const auto* src = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  std::vector<wcell> cells(n * 2 + 4);
  std::vector<unsigned char> back(n * 8 + 16);
  auto round = [&](ConvertResult counted, auto decode) {
    // A decode that counted with an error status is only filled when kSkipInvalid is set.
    if (counted.status != ConvertStatus::ok && !(flags & kSkipInvalid)) return;
    if (counted.count > cells.size()) std::abort();
    const ConvertResult filled = decode(cells.data());
    if (filled.count != counted.count) std::abort();
    // Every re-encoder writes into the same n*8+16 byte buffer. The outputs are not compared; the
    // point is that each encoder runs on whatever decoded.
    cells_to_utf8(cells.data(), filled.count, back.data());
    cells_to_ucs2(cells.data(), filled.count, back.data());
    cells_to_ucs4(cells.data(), filled.count, back.data());
    cells_to_utf7(cells.data(), filled.count, flags, back.data());
  };
  round(utf8_to_cells(src, n, nullptr), [&](wcell* o) { return utf8_to_cells(src, n, o); });
  round(ucs2_to_cells(src, n, flags, nullptr), [&](wcell* o) { return ucs2_to_cells(src, n, flags, o); });
  round(ucs4_to_cells(src, n, flags, nullptr), [&](wcell* o) { return ucs4_to_cells(src, n, flags, o); });
  round(utf7_to_cells(src, n, flags, nullptr), [&](wcell* o) { return utf7_to_cells(src, n, flags, o); });
}

// Each seed's first byte selects its case in LLVMFuzzerTestOneInput.
void write_seeds(const fuzz::Seeds& seeds) {
  seeds.add("latin1", std::string(1, 0) + "Caf\xe9 na\xefve \x80\x9f");
  seeds.add("iso-2022-jp", std::string(1, 1) + "\x1b$B$3$s$K$A$O\x1b(B abc \x1b(J~\x1b(I1");
  seeds.add("shift-jis", std::string(1, 2) + "\x82\xb1\x82\xf1\x82\xc9\x82\xbf\x82\xcd\xb1\xb2");
  seeds.add("euc-jp", std::string(1, 3) + "\xa4\xb3\xa4\xf3\x8e\xb1\x8f\xb0\xa1");
  seeds.add("jis0208-table", std::string(1, 4) + fuzz::read_file(tables() + "/jis0208.tbl"));
  seeds.add("config", std::string(1, 5) + fuzz::read_file(tables() + "/charmap.cfg"));
  seeds.add("utf8", std::string(1, 6) + "h\xc3\xa9llo \xe2\x82\xac \xf0\x9f\x98\x80 +AGEAYgBj- ");
  // The explicit length keeps the embedded NUL bytes in the seed.
  seeds.add("ucs2", std::string(1, 7) + std::string("\xfe\xff\0a\xd8\x3d\xde\x00\0\0", 10));
}

}  // namespace

// Seeds are written, and the shared mapper and its tables are built, before any input runs.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  return fuzz::fuzz_init(write_seeds, [] { mapper(); });
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte only selects the case; the remaining size - 1 bytes are the payload.
  if (size == 0) return 0;
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 8) {
    // The payload becomes a table file that a freshly initialised mapper loads under (15, 0).
    // Conversion runs only when the load returns 0.
    case 4: {
      const std::string path = fuzz::scratch_file("table.tbl");
      fuzz::write_file(path, data + 1, size - 1);
      CharMapper m;
      std::string cfg = tables() + "/charmap.cfg";
      if (m.Init(cfg.data()) != 0) std::abort();
      // The API takes a mutable char pointer, hence the terminated copy of the path.
      std::vector<char> file(path.begin(), path.end());
      file.push_back('\0');
      if (m.LoadMappingTable(15, 0, file.data()) == 0) convert_all(m, "\x1b$B$3$s\x1b(B\x82\xb1\xa4\xb3");
      break;
    }
    // The payload is the configuration file itself; conversion runs only when Init accepts it.
    case 5: {
      const std::string path = fuzz::scratch_file("charmap.cfg");
      fuzz::write_file(path, data + 1, size - 1);
      CharMapper m;
      std::vector<char> file(path.begin(), path.end());
      file.push_back('\0');
      if (m.Init(file.data()) == 0) convert_all(m, "abc\x82\xb1");
      break;
    }
    case 6:
    case 7:
      // Every codec runs under all four combinations of the two flags.
      for (int flags : {0, kUcs2DoUtf16, kSkipInvalid, kUcs2DoUtf16 | kSkipInvalid}) codecs(rest, flags);
      break;
    default:
      convert_all(mapper(), rest);
  }
  return 0;
}
