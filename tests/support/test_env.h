// TestEnvironment: what a test needs so that it never collides with another.
//
// Each test gets its own named-object namespace (TQX_NAMESPACE), its own TCP
// port (TQX_PORT), its own working folder (the current folder while the
// environment lives), its own alert log (TQX_ALERT_LOG) and its own
// certificate home (CERTKIT_HOME). The folder is removed at the end unless
// TQX_KEEP_TEST_DIRS is set. One per test; the test's thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tqx::testing {

class TestEnvironment {
 public:
  TestEnvironment();
  ~TestEnvironment();
  TestEnvironment(const TestEnvironment&) = delete;
  TestEnvironment& operator=(const TestEnvironment&) = delete;

  const std::string& dir() const { return dir_; }
  const std::string& name_space() const { return namespace_; }
  uint16_t port() const { return port_; }
  const std::string& alert_log() const { return alert_log_; }
  const std::string& certkit_home() const { return certkit_home_; }

  // Path of a file in the working folder.
  std::string Path(const std::string& name) const;
  // Lines of the alert log ("box\tcaption\ttext", "beep\thz\tms"), in order.
  std::vector<std::string> AlertLines() const;

 private:
  std::string old_cwd_;
  std::string dir_;
  std::string namespace_;
  std::string alert_log_;
  std::string certkit_home_;
  uint16_t port_ = 0;
};

// The build tree (TQX_BUILD_DIR, else derived from the test's own path).
std::string BuildDir();
// Paths of the built libraries and programs.
std::string LibPath(const std::string& file_name);
std::string BinPath(const std::string& program);

// The whole file, or the empty text when it cannot be read.
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
// The lines of a text (split at LF; a CR before it is kept).
std::vector<std::string> SplitLines(const std::string& text);

// A TCP port on loopback that was free a moment ago.
uint16_t FreeTcpPort();

// Polls `condition` every few milliseconds until it holds or `timeout_ms`
// passes; returns its last value.
template <typename Condition>
bool WaitFor(Condition condition, int timeout_ms = 5000);

}  // namespace tqx::testing

#include "tests/support/test_env_inl.h"
