// Support of the libFuzzer harnesses (scripts/fuzz.sh builds and runs them).
//
// Each harness defines LLVMFuzzerTestOneInput and calls fuzz_init from its
// LLVMFuzzerInitialize with the function that writes its seeds (and the one
// that makes its fixture). fuzz_init
// makes a scratch directory for the life of the process and points every
// platform stand-in at it ($VORLANE_ROOT); with $VORLANE_FUZZ_SEEDS set to a
// directory it writes the harness's seeds there (made by the project's own
// writers and fixtures) and ends the process.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace vorlane::fuzz {

// Writes one seed.
class Seeds {
 public:
  explicit Seeds(std::string dir) : dir_(std::move(dir)) {}
  void add(const std::string& name, const std::string& bytes) const {
    std::ofstream(dir_ + "/" + name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  void add(const std::string& name, const std::vector<uint8_t>& bytes) const {
    add(name, std::string(bytes.begin(), bytes.end()));
  }

 private:
  std::string dir_;
};

// The scratch directory of the process, removed when it exits (the string
// lives as long as the process, so that the removal can still read it).
inline const std::string& scratch() {
  static const std::string* dir = [] {
    auto* made = new std::string(std::filesystem::temp_directory_path().string() + "/vorlane-fuzz-XXXXXX");
    if (!mkdtemp(made->data())) std::abort();
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(scratch(), ec);
    });
    return made;
  }();
  return *dir;
}

inline std::string scratch_file(const std::string& name) { return scratch() + "/" + name; }

inline void write_file(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The body of LLVMFuzzerInitialize: the scratch directory, the seeds when
// asked for, then prepare (the harness's fixture, made before the first
// input), when given.
inline int fuzz_init(void (*write_seeds)(const Seeds&), void (*prepare)() = nullptr) {
  setenv("VORLANE_ROOT", scratch().c_str(), 1);
  setenv("TZ", "UTC", 1);
  if (const char* dir = std::getenv("VORLANE_FUZZ_SEEDS")) {
    std::filesystem::create_directories(dir);
    write_seeds(Seeds(dir));
    // Ends without the exit-time leak check: the harness's fixture lives as
    // long as the process.
    std::error_code ec;
    std::filesystem::remove_all(scratch(), ec);
    std::fflush(nullptr);
    _exit(0);
  }
  if (prepare) prepare();
  return 0;
}

// Reads an input piece by piece: bytes, small numbers and length-prefixed
// strings, with zeros and empty strings once it runs out.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
  uint8_t byte() { return p_ < end_ ? *p_++ : 0; }
  std::string text(size_t max) {
    size_t n = byte();
    if (n > max) n = max;
    if (n > static_cast<size_t>(end_ - p_)) n = static_cast<size_t>(end_ - p_);
    std::string s(reinterpret_cast<const char*>(p_), n);
    p_ += n;
    return s;
  }
  std::string rest() {
    std::string s(reinterpret_cast<const char*>(p_), static_cast<size_t>(end_ - p_));
    p_ = end_;
    return s;
  }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

}  // namespace vorlane::fuzz
