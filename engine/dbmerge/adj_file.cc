/*
 * Writes and reads the run-length form of a merge's document map. The writer counts kept entries
 * between dropped ones and writes each count as a varint after the 4-byte N. The reader turns the
 * runs back into ascending dropped positions and refuses any file whose runs don't end exactly at
 * N. Both return an empty string on success, else a message.
 */
#include "engine/dbmerge/adj_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "store/db_files.h"

namespace vorlane::engine {

namespace {

std::string with_errno(const char* what) {
  char buf[256];
  return std::string(what) + ": " + strerror_r(errno, buf, sizeof buf);
}

}  // namespace

std::string write_adj_file(const std::string& path, const int32_t* map, uint32_t n) {
  FILE* f = fopen(path.c_str(), "w+b");
  if (!f) return with_errno("adj open");
  bool ok = fwrite(&n, 4, 1, f) == 1;
  uint32_t run = 0;
  for (uint32_t i = 0; ok && i < n; ++i) {
    // Each dropped entry ends the current run, so "KKDD" writes runs 2 then 0.
    if (map[i] == kDroppedDoc) {
      ok = put_varint(f, run) == 1;
      run = 0;
    } else {
      ++run;
    }
  }
  // The closing run counts the kept entries after the last dropped one, so "KKD" ends with 0.
  // fflush makes buffered write failures show up here, before fclose.
  ok = ok && put_varint(f, run) == 1 && fflush(f) == 0;
  std::string error = ok ? std::string() : with_errno("adj fwrite");
  if (fclose(f) != 0 && error.empty()) error = with_errno("adj fclose");
  return error;
}

std::string read_adj_file(const std::string& path, adj_runs* adj, bool* out_of_memory) {
  *out_of_memory = false;
  adj->n = 0;
  adj->dropped.clear();
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return with_errno("adj open");
  int32_t n = 0;
  if (fread(&n, 4, 1, f) != 1 || n < 0) {
    fclose(f);
    return "adj corrupt";
  }
  // The position in 64 bits: runs of up to 31 bits each can't wrap it.
  uint64_t p = 0;
  uint32_t run;
  int r;
  bool sound = true;
  try {
    while ((r = get_varint(f, &run)) == 1) {
      p += run;
      // Once p reaches N, runs of 0 still leave the file sound, but a nonzero run fails it.
      if (p < static_cast<uint64_t>(n)) {
        adj->dropped.push_back(static_cast<uint32_t>(p));
        ++p;
      } else if (p > static_cast<uint64_t>(n)) {
        sound = false;  // past N: nothing later can mend it
        break;
      }
    }
  } catch (const std::bad_alloc&) {
    fclose(f);
    adj->dropped = {};
    *out_of_memory = true;
    return "out of memory";
  }
  fclose(f);
  // Any get_varint result other than 0 after the loop counts as a damaged run.
  if (!sound || r != 0 || p != static_cast<uint64_t>(n)) {
    adj->dropped = {};
    return "adj corrupt";
  }
  adj->n = static_cast<uint32_t>(n);
  return std::string();
}

}  // namespace vorlane::engine
