// The example host of the README compiles and runs against the built
// libraries and against an installed prefix found through pkg-config; the
// installed package is found by CMake; the demo runs headless.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/test_env.h"

namespace tqx::testing {
namespace {

// The source tree, from which the README, the example and the demo script are read.
const std::string kSource = TQX_SOURCE_DIR;

// Runs a shell command line; returns its exit status and output.
int Shell(const std::string& command, std::string* output) {
  // 2>&1 merges stderr into the output. -1 means the shell never started. The read and the wait
  // each allow 240000 ms, four minutes.
  ChildProcess child;
  if (!child.Start({"/bin/sh", "-c", command + " 2>&1"})) return -1;
  *output = child.ReadAll(240000);
  return child.Wait(240000);
}

// Splits TQX_EXAMPLE_CFLAGS at whitespace into single flags.
std::vector<std::string> SanitizeFlags() {
  std::vector<std::string> flags;
  std::stringstream all(TQX_EXAMPLE_CFLAGS);
  std::string flag;
  while (all >> flag) {
    if (!flag.empty()) flags.push_back(flag);
  }
  return flags;
}

// Each word gets a leading space, so the result appends directly to cc: {"-O2", "-g"} gives " -O2
// -g", and no words give an empty string.
std::string Join(const std::vector<std::string>& words) {
  std::string line;
  for (const auto& w : words) line += " " + w;
  return line;
}

// The program must exit with 0, print "server thread " and "stopped", and print nothing containing
// "failed".
void ExpectExampleRuns(const std::string& program) {
  std::string out;
  ASSERT_EQ(0, Shell(program, &out)) << out;
  EXPECT_NE(std::string::npos, out.find("server thread ")) << out;
  EXPECT_NE(std::string::npos, out.find("stopped")) << out;
  EXPECT_EQ(std::string::npos, out.find("failed")) << out;
}

TEST(InstallTest, ReadmeShowsTheExampleAsItIs) {
  std::string readme = ReadFile(kSource + "/README.md");
  std::string example = ReadFile(kSource + "/examples/example_host.c");
  ASSERT_FALSE(example.empty());
  // The example's exact text must sit inside a c fence, with the closing fence right after its
  // last byte.
  EXPECT_NE(std::string::npos, readme.find("```c\n" + example + "```")) << "README.md must show "
                                                                          "examples/example_host.c";
}

TEST(InstallTest, ExampleHostAgainstTheBuiltLibraries) {
  TestEnvironment env;
  std::string lib = BuildDir() + "/lib";
  std::string out;
  // The rpath lets ./example find libtqxthnk in the build's lib folder at run time.
  std::string cc = "cc" + Join(SanitizeFlags()) + " -o example " + kSource +
                   "/examples/example_host.c -I" + kSource + "/include -L" + lib +
                   " -ltqxthnk -Wl,-rpath," + lib;
  ASSERT_EQ(0, Shell(cc, &out)) << out;
  ExpectExampleRuns("./example");
}

TEST(InstallTest, ExampleHostAgainstAnInstalledPrefix) {
  TestEnvironment env;
  std::string prefix = env.Path("prefix");
  std::string out;
  ASSERT_EQ(0, Shell("cmake --install " + BuildDir() + " --prefix " + prefix, &out)) << out;
  // Whatever library folder the install chose, pkg-config finds it.
  std::string find_pc = "dirname $(find " + prefix + " -name tqxthnk.pc)";
  std::string pkg = "PKG_CONFIG_PATH=$(" + find_pc + ") pkg-config";
  // Compile flags, link flags and the rpath all come from pkg-config, so nothing here names the
  // installed layout.
  std::string cc = "cc" + Join(SanitizeFlags()) + " -o example " + kSource +
                   "/examples/example_host.c $(" + pkg + " --cflags --libs tqxthnk)" +
                   " -Wl,-rpath,$(" + pkg + " --variable=libdir tqxthnk)";
  ASSERT_EQ(0, Shell(cc, &out)) << out;
  ExpectExampleRuns("./example");

  // The installed tools find the installed thunk.
  ASSERT_EQ(0, Shell(prefix + "/bin/tqxhost --synthetic --count 20 --rate 0 --quiet", &out)) << out;
  EXPECT_NE(std::string::npos, out.find("summary: sent 20, failed 0")) << out;

  // And CMake finds the package with its targets.
  WriteFile("CMakeLists.txt",
            "cmake_minimum_required(VERSION 3.25)\nproject(consumer C)\n"
            "find_package(tqx 1 REQUIRED)\n"
            "add_executable(example " + kSource + "/examples/example_host.c)\n"
            "target_link_libraries(example PRIVATE tqx::tqxthnk)\n");
  // The consumer is configured with the prefix on CMAKE_PREFIX_PATH and the same flags. Configure
  // output is discarded, and the build runs only if configuring succeeded.
  ASSERT_EQ(0, Shell("cmake -S . -B consumer -DCMAKE_PREFIX_PATH=" + prefix +
                         " -DCMAKE_C_FLAGS='" + Join(SanitizeFlags()) + "' > /dev/null && "
                         "cmake --build consumer",
                     &out))
      << out;
  ExpectExampleRuns("./consumer/example");
}

TEST(InstallTest, DemoRunsHeadlessAndShowsUpdates) {
  TestEnvironment env;
  std::string out;
  // The demo runs for 3 seconds and must report updates and where its logs are.
  int status = Shell(kSource + "/scripts/demo --duration 3", &out);
  ASSERT_EQ(0, status) << out;
  EXPECT_NE(std::string::npos, out.find("update ")) << out;
  EXPECT_NE(std::string::npos, out.find("Logs and working files are in")) << out;
}

}  // namespace
}  // namespace tqx::testing
