/*
 * Gives each test an isolated setting: a fresh temporary folder, made the current folder, and a
 * namespace, port and file paths derived from it. These are exported as environment variables that
 * programs started later inherit, and the folder is removed at the end. Small helpers for build
 * paths, whole files, lines and free ports sit beside it.
 */
#include "tests/support/test_env.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tqx::testing {
namespace {

std::atomic<int> g_counter{0};

}  // namespace

TestEnvironment::TestEnvironment() {
  char cwd[4096];
  if (::getcwd(cwd, sizeof cwd) != nullptr) old_cwd_ = cwd;
  char tmpl[] = "/tmp/tqx-test-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = tmpl;
  // E.g. pid 4242, counter 0 and folder /tmp/tqx-test-a1B2c3 give "t4242-0-a1B2c3"; the counter
  // keeps two environments of one process apart.
  namespace_ = "t" + std::to_string(::getpid()) + "-" + std::to_string(g_counter++) + "-" +
               dir_.substr(dir_.size() - 6);
  port_ = FreeTcpPort();
  alert_log_ = dir_ + "/alerts.log";
  certkit_home_ = dir_ + "/certkit";
  ::setenv("TQX_NAMESPACE", namespace_.c_str(), 1);
  ::setenv("TQX_PORT", std::to_string(port_).c_str(), 1);
  ::setenv("TQX_ALERT_LOG", alert_log_.c_str(), 1);
  ::setenv("CERTKIT_HOME", certkit_home_.c_str(), 1);
  if (::chdir(dir_.c_str()) != 0) throw std::runtime_error("chdir failed");
}

TestEnvironment::~TestEnvironment() {
  // The old folder is restored before removal so the process never sits in a deleted folder.
  if (!old_cwd_.empty() && ::chdir(old_cwd_.c_str()) != 0) {
    // Nothing to do: the next test sets its own folder.
  }
  if (std::getenv("TQX_KEEP_TEST_DIRS") == nullptr) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

std::string TestEnvironment::Path(const std::string& name) const { return dir_ + "/" + name; }

std::vector<std::string> TestEnvironment::AlertLines() const {
  return SplitLines(ReadFile(alert_log_));
}

std::string BuildDir() {
  if (const char* dir = std::getenv("TQX_BUILD_DIR"); dir != nullptr && *dir != '\0') return dir;
  // Test programs live in <build>/tests/ or <build>/bench/.
  std::error_code ec;
  // E.g. /b/tests/foo_test gives /b; if the link cannot be read the result is empty.
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return self.parent_path().parent_path().string();
}

std::string LibPath(const std::string& file_name) { return BuildDir() + "/lib/" + file_name; }
std::string BinPath(const std::string& program) { return BuildDir() + "/bin/" + program; }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // A final newline adds no empty line: "a\n\nb" gives "a", "" and "b", and empty text gives none.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

uint16_t FreeTcpPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose; the socket closes at once, so another process may take the port
  // first; 0 means failure.
  addr.sin_port = 0;
  uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    socklen_t len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return port;
}

}  // namespace tqx::testing
