/*
 * Runs the wendal tool in-process through run_tool, captures both of its streams in memory, and
 * checks what it prints and what ends up in the host server registry. Each test first builds a
 * platform::TestRoot and then reads the registry back with get_string and get_num. Values written
 * by one case therefore carry into the later cases and into the final checks of the same test.
 */
#include "setuptools/wendal/settings_tool.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "host/server_registry.h"
#include "platform/testing/test_root.h"

namespace vorlane::wendal {
namespace {

struct Result {
  int rc = 0;
  std::string out;
  std::string err;
};

// Prepends the program name and passes pointers into args' own buffers as a null-terminated argv,
// so args is taken by value and has to outlive the call to run.
Result run_tool(std::vector<std::string> args) {
  args.insert(args.begin(), "wendal");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  char* out_buf = nullptr;
  char* err_buf = nullptr;
  size_t out_size = 0, err_size = 0;
  FILE* out = open_memstream(&out_buf, &out_size);
  FILE* err = open_memstream(&err_buf, &err_size);
  Result r;
  r.rc = run(static_cast<int>(args.size()), argv.data(), out, err);
  // Both streams are closed before the buffers are read, because open_memstream sets the buffer
  // pointer and size only on flush or close; the caller then frees the buffers.
  fclose(out);
  fclose(err);
  r.out.assign(out_buf, out_size);
  r.err.assign(err_buf, err_size);
  free(out_buf);
  free(err_buf);
  return r;
}

std::string get_string(int server, const char* name) {
  char text[1024];
  host::orvelRegistryGetString(server, name, text, sizeof text);
  return text;
}

// n starts at 0, yet the checks below expect 0xFFFFFFFF for a value that was never set, so the
// lookup writes n even then.
uint32_t get_num(int server, const char* name) {
  uint32_t n = 0;
  orvelRegistryGetNum(server, name, &n);
  return n;
}

TEST(Wendal, SetsValues) {
  platform::TestRoot root;
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"-serverNum", "3", "-port", "8080"}, "setting port[3] to 8080\n"},
      {{"-gpf", "yes"}, "setting gpf flag to off\n"},
      // Options are all read before anything is written.
      {{"-gpf", "on", "-serverNum", "2"}, "setting gpf flag to on\n"},
      {{"-setdir", "/srv/one"}, "Old data dir[0] is: \nNew data dir[0] is: /srv/one\n"},
      // A port of 0 changes nothing and prints nothing; a later option overrides.
      {{"-port", "0"}, ""},
      {{"-port", "7", "-port", "9", "-serverNum", "1"}, "setting port[1] to 9\n"},
      // All three at once, in the order directory, port, flag.
      {{"-gpf", "off", "-port", "81", "-setdir", "/srv/two"},
       "Old data dir[0] is: /srv/one\nNew data dir[0] is: /srv/two\nsetting port[0] to 81\nsetting gpf flag to off\n"},
  };
  // The cases run in order against one registry, so the final checks see the last write for each
  // server: server 0's port is 81 from the last case, and the port-0 case did not clear it.
  for (const Case& c : cases) {
    Result r = run_tool(c.args);
    EXPECT_EQ(r.rc, 1);
    // Streaming the first argument labels which case failed.
    EXPECT_EQ(r.out, c.out) << c.args[0];
    EXPECT_EQ(r.err, "");
  }
  EXPECT_EQ(get_num(3, "port"), 8080u);
  // Server 2 got the flag even though -serverNum came after -gpf, because every option is read
  // before anything is written.
  EXPECT_EQ(get_num(2, "gpf"), 1u);
  EXPECT_EQ(get_num(1, "port"), 9u);
  EXPECT_EQ(get_num(0, "port"), 81u);
  EXPECT_EQ(get_num(0, "gpf"), 0u);
  EXPECT_EQ(get_string(0, "data_dir"), "/srv/two");
  // Only the flag was set for server 2, so its port still reads as unset.
  EXPECT_EQ(get_num(2, "port"), 0xFFFFFFFFu);
}

// A relative directory is stored as an absolute one, so that a server
// started from another folder finds it: an existing one as its real path,
// one that does not exist yet joined with the current directory.
TEST(Wendal, StoresTheDataDirectoryAsAnAbsolutePath) {
  platform::TestRoot root;
  char cwd[4096];
  // The working directory is restored at the end, so later tests resolve paths as before.
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  char folder[] = "/tmp/wendal-dir-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  char real[4096];
  // Expected paths are built from the real path of the temporary folder, because the stored
  // directory is resolved through symlinks (the link case) and the folder's own path may contain
  // one.
  ASSERT_NE(realpath(folder, real), nullptr);
  const std::string base = real;
  ASSERT_EQ(mkdir((base + "/data").c_str(), 0755), 0);
  ASSERT_EQ(symlink((base + "/data").c_str(), (base + "/link").c_str()), 0);
  // The relative inputs below resolve against this folder.
  ASSERT_EQ(chdir(folder), 0);
  struct Case {
    std::string given, stored;
  } cases[] = {
      {"data", base + "/data"},
      {"./data/", base + "/data"},
      {"link/../data", base + "/data"},
      {"link", base + "/data"},
      {"./not/yet", base + "/not/yet"},
      {"/srv/not-there", "/srv/not-there"},
      {"", ""},
  };
  // Every case uses server 5 and overwrites the previous directory; an empty input is stored
  // empty.
  for (const Case& c : cases) {
    Result r = run_tool({"-serverNum", "5", "-setdir", c.given});
    EXPECT_EQ(get_string(5, "data_dir"), c.stored) << c.given;
    EXPECT_NE(r.out.find("New data dir[5] is: " + c.stored + "\n"), std::string::npos) << r.out;
  }
  ASSERT_EQ(chdir(cwd), 0);
  unlink((base + "/link").c_str());
  rmdir((base + "/data").c_str());
  rmdir(base.c_str());
}

TEST(Wendal, BadArgumentsPrintTheUsageAndWriteNothing) {
  platform::TestRoot root;
  const std::string usage =
      "Usage: wendal [-serverNum <num>] [-setdir <data-dir>] [-port <num>] [-gpf {on|off}] [-delete]\n";
  // Each case has an unknown word, a stray argument or an option without its value; "-Port" shows
  // that option names are matched by case.
  std::vector<std::string> cases[] = {
      {"-delete"},
      {"-port", "5", "-Port", "6"},
      {"-gpf", "on", "stray"},
      // An option given last, without its value.
      {"-port"},
      {"-port", "5", "-setdir"},
      {"-serverNum"},
  };
  for (const auto& args : cases) {
    Result r = run_tool(args);
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.err, usage) << args.back();
    EXPECT_EQ(r.out, "");
  }
  // Nothing was written, even where a valid "-port 5" or "-gpf on" came before the bad argument.
  EXPECT_EQ(get_num(0, "port"), 0xFFFFFFFFu);
  EXPECT_EQ(get_num(0, "gpf"), 0xFFFFFFFFu);
}

TEST(Wendal, ListsServersWithADirectoryOrAPort) {
  platform::TestRoot root;
  // With an empty registry the listing prints nothing at all.
  EXPECT_EQ(run_tool({}).out, "");
  host::orvelRegistrySetString(0, "data_dir", "/data/zero");
  host::orvelRegistrySetNum(0, "port", 80);
  host::orvelRegistrySetNum(4, "port", 4444);
  host::orvelRegistrySetString(7, "data_dir", "/data/seven");
  // An empty directory does not count as having one, so server 8 is not listed.
  host::orvelRegistrySetString(8, "data_dir", "");
  host::orvelRegistrySetString(9, "port", "90");  // not a number: not listed
  host::orvelRegistrySetNum(10, "port", 1010);     // past server 9
  Result r = run_tool({});
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.out,
            "data directory[0] = /data/zero\n"
            "port number[0]    = 80\n"
            "port number[4]    = 4444\n"
            "data directory[7] = /data/seven\n");
  EXPECT_EQ(r.err, "");
  // Options, even ones that change nothing, do not list.
  EXPECT_EQ(run_tool({"-serverNum", "4"}).out, "");
}

}  // namespace
}  // namespace vorlane::wendal
