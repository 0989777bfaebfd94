/*
 * Checks that LoadModule finds a module lying beside the library that asks for it, by bare name.
 * It also checks that bad names, missing modules and null handles fail.
 */
#include "platform/module.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include "tests/support/test_env.h"

namespace tqx::platform {
namespace {

TEST(ModuleTest, ModuleBesideTheLoadingLibraryIsFoundByBareName) {
  std::string folder = testing::BuildDir() + "/tests/modules/";
  // The loader is opened by full path. TqxTestLoaderRun loads the given bare name from inside it,
  // and the test expects 42 back.
  void* loader = ::dlopen((folder + "libtqx_test_loader.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(nullptr, loader) << ::dlerror();
  auto run = reinterpret_cast<int (*)(const char*)>(::dlsym(loader, "TqxTestLoaderRun"));
  ASSERT_NE(nullptr, run);
  EXPECT_EQ(42, run("libtqx_test_module.so"));
  // From here, with no run path pointing there, the bare name finds nothing.
  EXPECT_EQ(nullptr, LoadModule("libtqx_test_module.so"));
  ::dlclose(loader);
}

TEST(ModuleTest, BadNamesAndMissingModulesFail) {
  Status status;
  EXPECT_EQ(nullptr, LoadModule("libtqx_no_such_module.so", &status));
  EXPECT_EQ(ErrorCode::kNotFound, status.code());
  // A name holding a slash is refused with kInvalidArgument before any lookup.
  EXPECT_EQ(nullptr, LoadModule("/etc/passwd", &status));
  EXPECT_EQ(ErrorCode::kInvalidArgument, status.code());
  EXPECT_EQ(nullptr, FindLoadedModule("libtqx_no_such_module.so"));
  EXPECT_EQ(nullptr, FindExport(nullptr, "x"));
  EXPECT_FALSE(UnloadModule(nullptr));
  // The name is built as "lib" + base + ".so".
  EXPECT_EQ("libtqxclnt.so", LibraryFileName("tqxclnt"));
}

}  // namespace
}  // namespace tqx::platform
