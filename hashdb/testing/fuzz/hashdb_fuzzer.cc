// Harness: hash database files. An input is a file: its first byte chooses
// how it is opened (bit 0: read-write, else read-only) and the rest is the
// file. It is opened, walked whole, probed for keys and, when writable,
// changed (puts of small and big pairs, deletes), synced and closed.
#include <string>
#include <vector>

#include "hashdb/testing/hdb_test_support.h"
#include "platform/testing/fuzz_support.h"

using namespace vorlane;
using namespace vorlane::hashdb;

namespace {

// Files written by the hash database itself: small and big pairs, several
// page sizes and both byte orders.
void write_seeds(const fuzz::Seeds& seeds) {
  const struct {
    uint32_t bucket_size;
    int order;
    int pairs;
  } kinds[] = {{64, 4321, 40}, {256, 1234, 120}, {512, 4321, 60}, {4096, 1234, 10}};
  for (const auto& k : kinds) {
    const std::string path = fuzz::scratch_file("seed.db");
    hdb_params params{};
    params.bucket_size = k.bucket_size;
    params.byte_order = k.order;
    hdb_handle* h = hdb_open(path.c_str(), kOpenReadWrite | kOpenCreate | kOpenTruncate, 0644, kTypeHash, &params);
    if (!h) std::abort();
    for (int i = 0; i < k.pairs; ++i) {
      const std::string key = "key" + std::to_string(i);
      const std::string value(i % 9 == 0 ? 3 * k.bucket_size : static_cast<uint32_t>(i % 30), static_cast<char>('a' + i % 26));
      hdb_bytes kb = testing::B(key), vb = testing::B(value);
      h->put(h, &kb, &vb, 0);
      if (i % 5 == 4) {
        const std::string gone = "key" + std::to_string(i - 3);
        hdb_bytes g = testing::B(gone);
        h->del(h, &g, 0);
      }
    }
    h->close(h);
    const std::string bytes = fuzz::read_file(path);
    seeds.add("table-" + std::to_string(k.bucket_size), std::string(1, static_cast<char>(k.pairs % 2)) + bytes);
    seeds.add("table-rw-" + std::to_string(k.bucket_size), std::string(1, 1) + bytes);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return fuzz::fuzz_init(write_seeds); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool writable = data[0] & 1;
  const std::string path = fuzz::scratch_file("input.db");
  fuzz::write_file(path, data + 1, size - 1);
  hdb_handle* h = hdb_open(path.c_str(), writable ? kOpenReadWrite : kOpenReadOnly, 0, kTypeHash, nullptr);
  if (!h) return 0;
  hdb_bytes key{}, value{};
  unsigned flags = kSeqFirst;
  for (int steps = 0; h->seq(h, &key, &value, flags) == 0; ++steps) {
    if (steps > 1000000) std::abort();  // a walk that repeats itself
    flags = kSeqNext;
  }
  for (int i = 0; i < 60; i += 7) {
    const std::string k = "key" + std::to_string(i);
    hdb_bytes kb = testing::B(k);
    h->get(h, &kb, &value, 0);
  }
  if (writable) {
    for (int i = 0; i < 24; ++i) {
      const std::string k = "new" + std::to_string(i), v(i % 6 == 0 ? 5000 : static_cast<size_t>(i), 'v');
      hdb_bytes kb = testing::B(k), vb = testing::B(v);
      h->put(h, &kb, &vb, 0);
      if (i % 3 == 0) {
        const std::string old = "key" + std::to_string(i);
        hdb_bytes ob = testing::B(old);
        h->del(h, &ob, 0);
      }
    }
    h->sync(h);
  }
  h->close(h);
  return 0;
}
