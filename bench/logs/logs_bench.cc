// Log writers against their floor: a plain open, append and close of the same
// bytes, measured in the same run and the same folder. A second reference adds
// the two system calls that a stamped line needs besides (size look-up, lock). Every few thousand
// lines the file is removed outside the timing, so that no writer reaches the
// rotation limit and all of them write to files of the same sizes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "server/logs/log_writer.h"

namespace {

constexpr char kFileName[] = "bench.log";
constexpr int kLinesPerFile = 8192;
constexpr char kText[] = "Output DWORD value: 1234500; Output base: 100";

// The bytes WriteLogLine puts down for kText: stamp, text and CR LF.
std::string SameBytes() { return tqx::logs::StampedLogLine(tqx::logs::DateValue::Now(), kText); }

template <typename Write>
void Run(benchmark::State& state, Write write) {
  std::remove(kFileName);
  int lines = 0;
  for (auto _ : state) {
    write();
    if (++lines == kLinesPerFile) {
      state.PauseTiming();
      std::remove(kFileName);
      lines = 0;
      state.ResumeTiming();
    }
  }
  std::remove(kFileName);
  state.SetItemsProcessed(state.iterations());
}

void BM_PlainOpenAppendClose(benchmark::State& state) {
  const std::string line = SameBytes();
  Run(state, [&] {
    const int fd = ::open(kFileName, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    benchmark::DoNotOptimize(::write(fd, line.data(), line.size()));
    ::close(fd);
  });
}

// What WriteLogLine cannot do without: the size look-up before the write and
// the exclusive lock around it, with the same bytes and no stamp to build.
void BM_PlainStatOpenLockAppendClose(benchmark::State& state) {
  const std::string line = SameBytes();
  Run(state, [&] {
    struct stat st;
    benchmark::DoNotOptimize(::stat(kFileName, &st));
    const int fd = ::open(kFileName, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    benchmark::DoNotOptimize(::flock(fd, LOCK_EX | LOCK_NB));
    benchmark::DoNotOptimize(::write(fd, line.data(), line.size()));
    ::close(fd);
  });
}

void BM_AppendToFile(benchmark::State& state) {
  const std::string line = SameBytes();
  Run(state, [&] { tqx::logs::AppendToFile(kFileName, line); });
}

void BM_WriteLogLine(benchmark::State& state) {
  Run(state, [] { tqx::logs::WriteLogLine(kFileName, kText); });
}

BENCHMARK(BM_PlainOpenAppendClose);
BENCHMARK(BM_PlainStatOpenLockAppendClose);
BENCHMARK(BM_AppendToFile);
BENCHMARK(BM_WriteLogLine);

}  // namespace

int main(int argc, char** argv) {
  // A folder of its own, so that runs never meet each other's files.
  char folder[] = "/tmp/tqx-logs-bench-XXXXXX";
  if (::mkdtemp(folder) == nullptr || ::chdir(folder) != 0) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::remove(folder);
  return 0;
}
