// Harness: the NTLM client and MD5-crypt. An input's first byte chooses:
// even, the rest is a server's challenge to the second step of an NTLM
// exchange (through the project's security package), base64-encoded first
// when the byte's bit 1 is clear and handed over as it stands when set;
// odd, the rest is a password and a salt (split at the first NUL) for the
// "$1$" crypt hash.
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/auth/base64.h"
#include "engine/auth/md5_crypt.h"
#include "engine/auth/ntlm_step.h"
#include "platform/testing/fuzz_support.h"

using namespace vorlane;
using namespace vorlane::engine;

namespace {

std::string base64(const std::string& bytes) {
  std::string out(bytes.size() * 4 / 3 + 8, '\0');
  const long n = base64_encode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), out.data(), out.size());
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

// A challenge of the project's own security package: the second message of
// an exchange with the package's own server side is not at hand, so the
// seeds are challenges built field by field (signature, type 2, target
// name, flags, nonce, target information).
std::string challenge(const std::string& target, const std::string& info, uint32_t flags) {
  std::string m("NTLMSSP\0", 8);
  auto u16 = [&](uint32_t v) { m += static_cast<char>(v & 0xFF), m += static_cast<char>(v >> 8 & 0xFF); };
  auto u32 = [&](uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
  u32(2);
  u16(static_cast<uint32_t>(target.size())), u16(static_cast<uint32_t>(target.size())), u32(56);
  u32(flags);
  m += std::string("\x01\x23\x45\x67\x89\xab\xcd\xef", 8);
  m += std::string(8, '\0');
  u16(static_cast<uint32_t>(info.size())), u16(static_cast<uint32_t>(info.size())),
      u32(56 + static_cast<uint32_t>(target.size()));
  m += std::string("\x06\x01\xb1\x1d\x00\x00\x00\x0f", 8);
  return m + target + info;
}

void write_seeds(const fuzz::Seeds& seeds) {
  const std::string target("D\0O\0M\0", 6);
  std::string info("\x02\x00\x06\x00", 4);
  info += target;
  info += std::string("\x01\x00\x02\x00S\0", 6);
  info += std::string("\x07\x00\x08\x00\x00\x80\x3e\xd5\x4b\xc5\xd9\x01", 12);
  info += std::string(4, '\0');
  seeds.add("ntlm-challenge", std::string(1, 0) + challenge(target, info, 0xE2898215));
  seeds.add("ntlm-bare", std::string(1, 0) + challenge("", "", 0x00000205));
  seeds.add("ntlm-base64-text", std::string(1, 2) + base64(challenge(target, info, 0x628A8215)));
  seeds.add("crypt", std::string(1, 1) + std::string("password\0$1$saltsalt$", 21));
  seeds.add("crypt-short-salt", std::string(1, 1) + std::string("\0ab", 3));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("VORLANE_SSPI", VORLANE_FUZZ_SSPI, 1);
  return fuzz::fuzz_init(write_seeds);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  if (mode & 1) {
    const std::string password(rest.c_str());
    const std::string salt = password.size() < rest.size() ? std::string(rest.c_str() + password.size() + 1) : "";
    if (std::strncmp(md5_crypt(password.c_str(), salt.c_str()), "$1$", 3) != 0) std::abort();
    return 0;
  }
  ntlm_context* c = ntlm_context_make("DOM\\bob", "secret");
  if (!c) return 0;
  std::string token;
  if (ntlm_step(c, "NTLM", "", &token)) {
    const std::string text = mode & 2 ? std::string(rest.c_str()) : base64(rest);
    ntlm_step(c, "NTLM", text.c_str(), &token);
  }
  ntlm_context_free(c);
  return 0;
}
