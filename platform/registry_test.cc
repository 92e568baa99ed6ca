#include "platform/registry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <fstream>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <thread>
#include <vector>

#include "platform/errors.h"
#include "platform/testing/test_root.h"

namespace vorlane::platform {
namespace {

// Gives the value's bytes, cut to the size reg_query_value returned, or "<missing>" on any error.
// A value over 256 bytes gets more_data and so also reads as "<missing>".
std::string read_value(RegKey key, const char* name, uint32_t* type) {
  char buf[256];
  size_t size = sizeof buf;
  if (reg_query_value(key, name, type, buf, &size) != error_success) return "<missing>";
  return std::string(buf, size);
}

TEST(Registry, ValuesKeepTypeAndBytesAndNamesIgnoreCase) {
  TestRoot root;
  RegKey key = nullptr;
  ASSERT_EQ(reg_create_key(reg_root(RegRoot::local_machine), "SOFTWARE\\Test", RegAccess::full, &key),
            error_success);
  // These bytes hold NUL, newline, tab and backslash; they survive only because data is stored as
  // hex.
  const char binary[] = {'\0', '\n', '\t', '\\', 'x', '\xff'};
  uint32_t dword = 0xDEADBEEF;
  ASSERT_EQ(reg_set_value(key, "Str", reg_sz, "abc", 4), error_success);
  ASSERT_EQ(reg_set_value(key, "num", reg_dword, &dword, 4), error_success);
  // The tab, newline and backslash in this name must be escaped in the file, or the value's line
  // would split.
  ASSERT_EQ(reg_set_value(key, "bin\tname\n\\", reg_binary, binary, sizeof binary), error_success);
  // An empty value name is a value like any other.
  ASSERT_EQ(reg_set_value(key, "", reg_expand_sz, "%X%", 4), error_success);
  reg_close_key(key);

  // Both components are spelled in a different case, and read access is enough to query values.
  ASSERT_EQ(reg_open_key(reg_root(RegRoot::local_machine), "software\\TEST", RegAccess::read, &key), error_success);
  uint32_t type = 0;
  EXPECT_EQ(read_value(key, "STR", &type), std::string("abc\0", 4));
  EXPECT_EQ(type, reg_sz);
  // The dword is compared as its raw bytes in host order.
  EXPECT_EQ(read_value(key, "Num", &type), std::string(reinterpret_cast<char*>(&dword), 4));
  EXPECT_EQ(type, reg_dword);
  EXPECT_EQ(read_value(key, "BIN\tNAME\n\\", &type), std::string(binary, sizeof binary));
  EXPECT_EQ(type, reg_binary);
  EXPECT_EQ(read_value(key, "", &type), std::string("%X%\0", 4));
  EXPECT_EQ(type, reg_expand_sz);
  EXPECT_EQ(read_value(key, "missing", &type), "<missing>");
  // A key keeps the spelling it was made with.
  EXPECT_EQ(reg_key_directory(key), root.path() + "/registry/HKEY_LOCAL_MACHINE/SOFTWARE/Test");
  reg_close_key(key);
}

TEST(Registry, ReplacingAValueKeepsTheOthersAndTheirOrder) {
  TestRoot root;
  RegKey key = nullptr;
  // Creating the one-level subkey "k" under users gives a key with no values yet.
  ASSERT_EQ(reg_create_key(reg_root(RegRoot::users), "k", RegAccess::full, &key), error_success);
  reg_set_value(key, "a", reg_sz, "1", 2);
  reg_set_value(key, "b", reg_sz, "2", 2);
  // "A" matches "a" without regard to case, so this replaces that value in place, with a new type.
  reg_set_value(key, "A", reg_dword, "\x05\0\0\0", 4);
  uint32_t type = 0;
  EXPECT_EQ(read_value(key, "a", &type), std::string("\x05\0\0\0", 4));
  EXPECT_EQ(type, reg_dword);
  std::ifstream in(reg_key_directory(key) + "/.values");
  std::string first, second, extra;
  std::getline(in, first);
  std::getline(in, second);
  // The replaced line stays first and keeps the first spelling "a"; "05000000" is the four bytes
  // in hex.
  EXPECT_EQ(first, "4\ta\t05000000");
  // Type 1 is reg_sz; "3200" is "2" plus its terminating NUL.
  EXPECT_EQ(second, "1\tb\t3200");
  EXPECT_FALSE(std::getline(in, extra));
  // Deleting also ignores case; the second delete finds nothing and gives file_not_found.
  EXPECT_EQ(reg_delete_value(key, "B"), error_success);
  EXPECT_EQ(reg_delete_value(key, "b"), error_file_not_found);
  EXPECT_EQ(read_value(key, "b", &type), "<missing>");
  reg_close_key(key);
}

TEST(Registry, LastWriteTimeIsThatOfTheLatestValueWritten) {
  TestRoot root;
  RegKey key = nullptr;
  ASSERT_EQ(reg_create_key(reg_root(RegRoot::local_machine), "SOFTWARE\\Times", RegAccess::full, &key),
            error_success);
  long long first = 0, second = 0;
  // No value has been written yet, so there is no last-write time.
  EXPECT_EQ(reg_key_last_write(key, &first), error_file_not_found);
  timespec before;
  clock_gettime(CLOCK_REALTIME, &before);
  ASSERT_EQ(reg_set_value(key, "a", reg_sz, "x", 2), error_success);
  ASSERT_EQ(reg_key_last_write(key, &first), error_success);
  // The file system's clock may lag the precise one by a tick.
  EXPECT_GE(first, before.tv_sec * 1000000000LL + before.tv_nsec - 20000000LL);
  // The 30 ms pause lets the second write land on a later file-system clock tick than the first.
  usleep(30000);
  ASSERT_EQ(reg_set_value(key, "b", reg_sz, "y", 2), error_success);
  ASSERT_EQ(reg_key_last_write(key, &second), error_success);
  EXPECT_GT(second, first);
  reg_close_key(key);
}

TEST(Registry, SizesAndBuffers) {
  TestRoot root;
  RegKey key = nullptr;
  ASSERT_EQ(reg_create_key(reg_root(RegRoot::current_user), "k", RegAccess::full, &key), error_success);
  reg_set_value(key, "v", reg_sz, "hello", 6);
  size_t size = 0;
  // Data null asks only for the size: 6 bytes, "hello" plus NUL.
  EXPECT_EQ(reg_query_value(key, "v", nullptr, nullptr, &size), error_success);
  EXPECT_EQ(size, 6u);
  char small[5] = {'#', '#', '#', '#', '#'};
  size = sizeof small;
  // The 5-byte buffer is one short, so the result is more_data and size becomes 6; the check below
  // proves the buffer stayed "#####".
  EXPECT_EQ(reg_query_value(key, "v", nullptr, small, &size), error_more_data);
  EXPECT_EQ(size, 6u);
  EXPECT_EQ(std::string(small, 5), "#####");
  // A zero-size value is allowed with null data and reads back as size 0.
  reg_set_value(key, "empty", reg_binary, nullptr, 0);
  size = sizeof small;
  EXPECT_EQ(reg_query_value(key, "empty", nullptr, small, &size), error_success);
  EXPECT_EQ(size, 0u);
  reg_close_key(key);
}

TEST(Registry, KeysAndAccess) {
  TestRoot root;
  RegKey hklm = reg_root(RegRoot::local_machine);
  RegKey key = nullptr;
  EXPECT_EQ(reg_open_key(hklm, "Nope", RegAccess::read, &key), error_file_not_found);
  EXPECT_EQ(key, nullptr);
  // The refused names: a leading ".", a "/", an empty middle component, an empty first one, "..",
  // and a later component that begins with ".".
  for (const char* bad : {".values", "a/b", "a\\\\b", "\\a", "..", "x\\.lock"})
    EXPECT_EQ(reg_create_key(hklm, bad, RegAccess::full, &key), error_invalid_parameter) << bad;

  // The multi-level name creates both A and B.
  ASSERT_EQ(reg_create_key(hklm, "A\\B", RegAccess::full, &key), error_success);
  reg_close_key(key);
  // Opening "a" finds the directory "A" without regard to case.
  ASSERT_EQ(reg_open_key(hklm, "a", RegAccess::read, &key), error_success);
  RegKey same = nullptr;
  // An empty name opens the key itself, so both records share one directory.
  ASSERT_EQ(reg_open_key(key, "", RegAccess::read, &same), error_success);
  EXPECT_EQ(reg_key_directory(same), reg_key_directory(key));
  // Read access refuses writes.
  EXPECT_EQ(reg_set_value(key, "v", reg_sz, "x", 2), error_access_denied);
  EXPECT_EQ(reg_delete_value(key, "v"), error_access_denied);
  reg_close_key(same);
  reg_close_key(key);

  EXPECT_EQ(reg_root_by_name("HKEY_USERS"), reg_root(RegRoot::users));
  EXPECT_EQ(reg_root_by_name("HKEY_CLASSES_ROOT"), reg_root(RegRoot::classes_root));
  // Root names are matched case-sensitively, so the lower-case spelling gives null.
  EXPECT_EQ(reg_root_by_name("hkey_users"), nullptr);
  EXPECT_EQ(reg_root_by_name("HKEY_OTHER"), nullptr);
}

// Opens and creates under a key whose directory is read only; returns what
// went wrong (empty when all is right).
std::string locked_key_faults(const std::string& dir) {
  std::string faults;
  // Mode 0555 drops write permission but keeps read and search.
  chmod(dir.c_str(), 0555);
  RegKey key = nullptr;
  RegKey hklm = reg_root(RegRoot::local_machine);
  // Full access needs write permission on the directory, so it must be refused.
  if (reg_open_key(hklm, "Locked", RegAccess::full, &key) != error_access_denied) faults += "opened for writing; ";
  if (reg_open_key(hklm, "Locked", RegAccess::read, &key) != error_success) faults += "not opened for reading; ";
  reg_close_key(key);
  // Creating Sub would add a directory inside Locked, so it must be refused too.
  if (reg_create_key(hklm, "Locked\\Sub", RegAccess::full, &key) != error_access_denied) faults += "created below; ";
  // Write permission is restored so the directory can be changed again.
  chmod(dir.c_str(), 0755);
  return faults;
}

TEST(Registry, WriteAccessNeedsAWritableKeyDirectory) {
  TestRoot root;
  RegKey key = nullptr;
  ASSERT_EQ(reg_create_key(reg_root(RegRoot::local_machine), "Locked", RegAccess::full, &key), error_success);
  std::string dir = reg_key_directory(key);
  reg_close_key(key);
  // A non-root process is bound by the mode bits, so the checks run here directly.
  if (geteuid() != 0) {
    EXPECT_EQ(locked_key_faults(dir), "");
    return;
  }
  // Root may write anywhere: the checks run in a child that has become an
  // ordinary user and owns the root's files.
  for (std::filesystem::path p = root.path(); p.has_relative_path(); p = p.parent_path()) {
    struct stat st;
    if (p != root.path() && (stat(p.c_str(), &st) != 0 || !(st.st_mode & S_IXOTH)))
      GTEST_SKIP() << p << " is closed to other users";
  }
  const uid_t nobody = 65534;
  // The child must own the files, or its chmod in locked_key_faults fails; lchown changes links
  // without following them.
  ASSERT_EQ(chown(root.path().c_str(), nobody, nobody), 0);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root.path()))
    ASSERT_EQ(lchown(entry.path().c_str(), nobody, nobody), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // setgid comes first, because after setuid the process could no longer change its group; exit
    // code 2 marks that failure.
    if (setgid(nobody) != 0 || setuid(nobody) != 0) _exit(2);
    std::string faults = locked_key_faults(dir);
    if (!faults.empty()) fprintf(stderr, "%s\n", faults.c_str());
    // _exit leaves out the parent's exit handlers and the test framework's teardown in the child.
    _exit(faults.empty() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(Registry, DamagedLinesAreDroppedAndTheRestStillReads) {
  TestRoot root;
  RegKey key = nullptr;
  ASSERT_EQ(reg_create_key(reg_root(RegRoot::local_machine), "K", RegAccess::full, &key), error_success);
  {
    // This writes the file directly, without the lock, to plant damaged lines.
    std::ofstream out(reg_key_directory(key) + "/.values");
    out << "1\tgood\t6100\n"
           "x\tbadtype\t00\n"
           "1\toddhex\t610\n"
           "1\tbadhex\tzz\n"
           "no tabs at all\n"
           "4\tpartial\t0100";  // no newline: a line cut short
  }
  uint32_t type = 0;
  // "6100" decodes to "a\0". The others are dropped: a type that is not decimal, an odd number of
  // hex digits, non-hex digits, no tabs, and a last line with no newline.
  EXPECT_EQ(read_value(key, "good", &type), std::string("a\0", 2));
  for (const char* name : {"badtype", "oddhex", "badhex", "partial"})
    EXPECT_EQ(read_value(key, name, &type), "<missing>") << name;
  // A write rewrites the file with the good lines only.
  ASSERT_EQ(reg_set_value(key, "new", reg_sz, "b", 2), error_success);
  std::ifstream in(reg_key_directory(key) + "/.values");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The rewrite keeps the good line first and appends the new value after it.
  EXPECT_EQ(all, "1\tgood\t6100\n1\tnew\t6200\n");
  reg_close_key(key);
}

TEST(Registry, ConcurrentWritersLoseNoValue) {
  TestRoot root;
  // Four threads of 40 writes each make 160 values in one key.
  constexpr int threads = 4, each = 40;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([t] {
      for (int i = 0; i < each; ++i) {
        RegKey key = nullptr;
        // Each iteration opens the existing key again, since reg_create_key opens one that exists.
        if (reg_create_key(reg_root(RegRoot::local_machine), "Shared", RegAccess::full, &key) != error_success)
          return;
        std::string name = "v" + std::to_string(t) + "_" + std::to_string(i);
        uint32_t v = static_cast<uint32_t>(t * 1000 + i);
        // Each set rewrites the whole list under the key's flock. Without that lock, two writers
        // could each write a list missing the other's value.
        reg_set_value(key, name.c_str(), reg_dword, &v, 4);
        reg_close_key(key);
      }
    });
  }
  for (std::thread& w : workers) w.join();
  RegKey key = nullptr;
  ASSERT_EQ(reg_open_key(reg_root(RegRoot::local_machine), "Shared", RegAccess::read, &key), error_success);
  for (int t = 0; t < threads; ++t) {
    for (int i = 0; i < each; ++i) {
      std::string name = "v" + std::to_string(t) + "_" + std::to_string(i);
      uint32_t v = 0;
      size_t size = 4;
      // All 160 values must be present, each holding t*1000+i, for instance 3039 for thread 3,
      // write 39.
      ASSERT_EQ(reg_query_value(key, name.c_str(), nullptr, &v, &size), error_success) << name;
      EXPECT_EQ(v, static_cast<uint32_t>(t * 1000 + i));
    }
  }
  reg_close_key(key);
}

}  // namespace
}  // namespace vorlane::platform
