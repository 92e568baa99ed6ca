// Harness: index-file transfer from a peer. An input is a file and the kind
// it is sent as (its first byte): the sending side reads it as its kind asks
// (a directory's records, a term file's records, 32- or 64-bit words) and
// converts its byte order, and the receiving side writes what arrives.
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "engine/testing/query_testing.h"
#include "engine/transfer/transfer.h"
#include "platform/testing/fuzz_support.h"

using namespace vorlane;
using namespace vorlane::engine;

namespace {

const int kKinds[] = {kSendNoSwap, kSendSwapDir, kSendSwapTermFile, kSendSwap4, kSendSwap8};

void write_seeds(const fuzz::Seeds& seeds) {
  // A database written by the store: each of its files as the kind it is
  // sent as.
  const std::string db = fuzz::scratch_file("db");
  std::vector<query_testing::Doc> docs(12);
  for (size_t i = 0; i < docs.size(); ++i) {
    for (size_t k = 0; k <= i % 5; ++k) docs[i].terms.insert("term" + std::to_string((i * 3 + k) % 9));
    docs[i].url = "http://example.org/" + std::to_string(i);
    docs[i].title = "page";
  }
  if (query_testing::write_database(db, docs) != 1) std::abort();
  const struct {
    const char* file;
    int kind;
  } files[] = {{"dir", 1}, {"tf0", 2}, {"cat", 3}, {"din", 4}, {"ti0", 0}, {"del", 0}};
  for (const auto& f : files)
    seeds.add(std::string("db-") + f.file, std::string(1, static_cast<char>(f.kind)) + fuzz::read_file(db + "/" + f.file));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return fuzz::fuzz_init(write_seeds); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int kind = kKinds[data[0] % 5];
  const std::string from = fuzz::scratch_file("sent"), to = fuzz::scratch_file("received");
  fuzz::write_file(from, data + 1, size - 1);
  int sockets[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sockets) != 0) std::abort();
  int64_t written = 0;
  std::string receive_error;
  std::thread receiver([&] { copy_to_file(sockets[1], to.c_str(), "", 0, 10, &written, &receive_error); });
  int64_t sent = 0;
  std::string error;
  const bool ok = copy_from_file(sockets[0], from.c_str(), kind, &sent, &error);
  shutdown(sockets[0], SHUT_WR);
  receiver.join();
  close(sockets[0]);
  close(sockets[1]);
  // What was sent whole arrives whole.
  if (ok && receive_error.empty() && written != sent) std::abort();
  return 0;
}
