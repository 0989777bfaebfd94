/*
 * Runs a program as a child with its standard input and output on pipes, so a test can write to
 * it, read its output by line or whole, signal it and reap it. Start sets pid_, in_ and out_.
 * ReadLine and ReadAll share buffered_, so bytes read past one line wait for the next call. Once
 * the child is reaped, Wait caches its status, and Kill and the destructor leave it alone.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

extern char** environ;

namespace tqx::testing {

ChildProcess::~ChildProcess() {
  // A child that was never started or is already reaped is left alone; a running one is killed and
  // reaped so no zombie outlives the object.
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    Wait(5000);
  }
  if (in_ >= 0) ::close(in_);
  if (out_ >= 0) ::close(out_);
}

bool ChildProcess::Start(const std::vector<std::string>& argv,
                         const std::vector<std::string>& extra_env) {
  int in_pipe[2], out_pipe[2];
  // Both pipes are close-on-exec so the parent's ends never leak into the child; the dup2 actions
  // give the child copies at 0 and 1 that survive exec.
  if (::pipe2(in_pipe, O_CLOEXEC) != 0) return false;
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) env_strings.emplace_back(*e);
  for (const auto& e : extra_env) env_strings.push_back(e);
  std::vector<char*> env;
  for (auto& e : env_strings) env.push_back(e.data());
  env.push_back(nullptr);
  // posix_spawn does no PATH search, so argv[0] must be a path; standard error is not redirected
  // and goes to the test's own.
  int rc = posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  // The child's ends are closed first, so the child sees end of input once in_ is closed, and out_
  // reads end of output once the child exits.
  in_ = in_pipe[1];
  out_ = out_pipe[0];
  if (rc != 0) {
    // On failure pid_ goes back to -1 so Kill, Wait and the destructor skip it; the pipe ends stay
    // open until the destructor closes them.
    pid_ = -1;
    return false;
  }
  return true;
}

bool ChildProcess::ReadLine(std::string* line, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (true) {
    // Buffered lines are served first: with "ready 1\nab" buffered, the call returns "ready 1" and
    // keeps "ab".
    size_t nl = buffered_.find('\n');
    if (nl != std::string::npos) {
      *line = buffered_.substr(0, nl);
      buffered_.erase(0, nl + 1);
      return true;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    // Time left is recomputed on each pass, so a poll that times out or fails loops back here and
    // returns false once the deadline has passed.
    if (left <= 0 || out_ < 0) return false;
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buf[4096];
    ssize_t n = ::read(out_, buf, sizeof buf);
    // Zero is end of output; a last line without a newline stays in buffered_, where ReadAll still
    // gets it.
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return false;
    }
    buffered_.append(buf, static_cast<size_t>(n));
  }
}

std::string ChildProcess::ReadAll(int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (out_ >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) break;
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buf[4096];
    ssize_t n = ::read(out_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    buffered_.append(buf, static_cast<size_t>(n));
  }
  std::string all;
  // The swap returns everything, bytes left by ReadLine included, and leaves the buffer empty.
  all.swap(buffered_);
  return all;
}

bool ChildProcess::WriteStdin(const std::string& bytes) {
  size_t done = 0;
  // write may take only part of the bytes, so it repeats from where it stopped; after CloseStdin
  // in_ is -1 and the write fails.
  while (done < bytes.size()) {
    ssize_t n = ::write(in_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void ChildProcess::CloseStdin() {
  if (in_ >= 0) ::close(in_);
  in_ = -1;
}

void ChildProcess::Kill(int signal) {
  // Once reaped, the pid may belong to another process, so no signal is sent.
  if (pid_ > 0 && !reaped_) ::kill(pid_, signal);
}

int ChildProcess::Wait(int timeout_ms) {
  if (reaped_) return status_;
  if (pid_ <= 0) return -1;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (true) {
    int status = 0;
    // WNOHANG keeps each check from blocking; the loop polls every 2 ms, so Wait(0) checks exactly
    // once.
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      // Exit code as is; a signal gives 128 plus its number, e.g. SIGKILL (9) gives 137.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return status_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace tqx::testing
