/*
 * Runs two gateway benchmark cases that strain the log and fills a result for each. In the first,
 * TStdoutReader owns a FIFO that stands in for the gateway's standard output. A thread of its own
 * drains the FIFO unless a pause deadline is set, and under a mutex it keeps the last line
 * containing kLeftOut. StdoutPauseCase calls Forget and then Pause before the traps flow. In the
 * second, LogFileCase grows the log file with written blocks and may unlink it partway through.
 * Both cases take the difference of UdpReceiveDrops around the run, and PrintLogCases prints the
 * results as a table.
 */
#include "LogCases.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "BenchProc.h"

namespace bench {

namespace {

// Run compares each complete line against this phrase, and a line that contains it becomes the
// notice.
const char kLeftOut[] = "log lines were left out of standard output";

void SleepMs(long AMs) { std::this_thread::sleep_for(std::chrono::milliseconds(AMs)); }

// Negative values print as "-", for example -1 gives "-" and 1.234 gives "1.23".
std::string Fmt(double AValue) {
  if (AValue < 0) return "-";
  char buf[32];
  snprintf(buf, sizeof buf, "%.2f", AValue);
  return buf;
}

}  // namespace

void TStdoutReader::Forget() {
  std::lock_guard<std::mutex> guard(FLock);
  FNotice.clear();
}

TStdoutReader::TStdoutReader(const std::string& APath) {
  // A leftover file at the path would make mkfifo fail. If mkfifo still fails, FFd stays -1, Ready
  // is false and no thread starts.
  unlink(APath.c_str());
  if (mkfifo(APath.c_str(), 0600) != 0) return;
  // O_NONBLOCK lets the reading end open before any writer exists, where a blocking open would
  // wait for one.
  FFd = open(APath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (FFd >= 0) FThread = std::thread(&TStdoutReader::Run, this);
}

TStdoutReader::~TStdoutReader() {
  // Run checks FStop at the top of each loop, and poll gives up after 50 ms, so the join waits
  // about that long at most.
  FStop = true;
  if (FThread.joinable()) FThread.join();
  if (FFd >= 0) close(FFd);
}

// The deadline replaces any earlier one rather than extending it. For example, Pause(3000) sets it
// 3e9 ns after now.
void TStdoutReader::Pause(int AMs) { FPausedUntilNs = NowNs() + AMs * 1000000LL; }

std::string TStdoutReader::Notice() {
  std::lock_guard<std::mutex> guard(FLock);
  return FNotice;
}

void TStdoutReader::Run() {
  std::string line;  // the start of the current line; long lines are no notice
  char buf[65536];
  while (!FStop) {
    if (NowNs() < FPausedUntilNs) {
      SleepMs(5);
      continue;
    }
    pollfd p = {FFd, POLLIN, 0};
    // The timeout brings the loop back to FStop and the pause deadline at least every 50 ms.
    if (poll(&p, 1, 50) <= 0) continue;
    const ssize_t n = read(FFd, buf, sizeof buf);
    // A read of 0 means no writer holds the FIFO, and the sleep keeps the loop from spinning.
    if (n <= 0) {
      SleepMs(5);  // no writer yet, or none any more
      continue;
    }
    for (ssize_t i = 0; i < n; i++) {
      if (buf[i] != '\n') {
        // Only the first 200 characters of a line are kept. The buffer survives across reads, so a
        // line split over two reads is joined.
        if (line.size() < 200) line += buf[i];
        continue;
      }
      // The check runs only at a newline, so a last line without one is never looked at. A later
      // matching line replaces an earlier one.
      if (line.find(kLeftOut) != std::string::npos) {
        std::lock_guard<std::mutex> guard(FLock);
        FNotice = line;
      }
      line.clear();
    }
  }
}

TLogResult StdoutPauseCase(TBench& ABench, TClients& AClients, TStdoutReader& AReader, long ARate,
                           long ACount, int APauseMs) {
  TLogResult r;
  // Integer division: 2500 ms gives "2 s".
  r.Name = "standard output unread for " + std::to_string(APauseMs / 1000) + " s";
  const long drops = UdpReceiveDrops();
  TDuring during;
  during.Before = [&] {
    AReader.Forget();
    AReader.Pause(APauseMs + 1000);  // until the sending starts
  };
  during.While = [&] { AReader.Pause(APauseMs); };
  r.Run = ABench.GatewayCase(AClients, ARate, ACount, during);
  r.KernelDrops = UdpReceiveDrops() - drops;
  // The reader is back: its notice follows once the queue has drained.
  for (int i = 0; i < 100 && AReader.Notice().empty(); i++) SleepMs(50);
  r.Stdout = AReader.Notice().empty() ? "nothing left out" : AReader.Notice();
  return r;
}

TLogResult LogFileCase(TBench& ABench, TClients& AClients, long ARate, long ACount, off_t ABytes,
                       bool ADelete) {
  TLogResult r;
  // 64 MiB gives "64", and anything under 1 MiB shows 0.
  r.Name = "log file of " + std::to_string(ABytes >> 20) + " MiB " + (ADelete ? "deleted" : "kept");
  const std::string log = ABench.LogPath();
  const long drops = UdpReceiveDrops();
  TDuring during;
  during.Before = [&] {
    // A line from each client opens the file anew; then it grows.
    AClients.SendAll(EncodeMessage(0, std::string("bench: the log file grows") + '\0'));
    struct stat st;
    // Waits up to 500 × 10 ms = 5 s for the client line to create the file.
    for (int i = 0; i < 500 && stat(log.c_str(), &st) != 0; i++) SleepMs(10);
    // Written blocks: allocated but unwritten ones are often freed in a
    // millisecond or two, which would show nothing.
    const int fd = open(log.c_str(), O_WRONLY | O_APPEND);
    const std::string block(1 << 20, 'b');
    off_t grown = 0;
    // Whole 1 MiB blocks, so the file grows by ABytes rounded up to a multiple of 1 MiB. A short
    // write ends the loop.
    while (fd >= 0 && grown < ABytes && write(fd, block.data(), block.size()) == ssize_t(block.size()))
      grown += off_t(block.size());
    // The note goes into r, which is captured by reference, and takes the place of the standard
    // output column.
    if (fd < 0 || grown < ABytes || fsync(fd) != 0) r.Stdout = "(the log file could not be grown)";
    if (fd >= 0) close(fd);
  };
  if (ADelete)
    during.While = [&] {
      // A third of the sending time, in integer milliseconds: 5000 traps at 1000/s give 1666 ms.
      SleepMs(ACount * 1000 / ARate / 3);
      unlink(log.c_str());
    };
  r.Run = ABench.GatewayCase(AClients, ARate, ACount, during);
  r.KernelDrops = UdpReceiveDrops() - drops;
  return r;
}

void PrintLogCases(const std::vector<TLogResult>& AResults) {
  // "lost" counts the traps a client missed that the kernel did not drop.
  printf("\n| log case | clients | rate/s | sent | dlv min | dlv avg | loss %% | kernel drops | lost | "
         "p50 ms | p99 ms | standard output |\n");
  printf("|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|---|\n");
  // "lost" = Sent − KernelDrops − MinDelivered, for example 5000 − 30 − 4900 = 70.
  for (const TLogResult& r : AResults)
    printf("| %s | %d | %ld | %ld | %ld | %.1f | %.1f | %ld | %ld | %s | %s | %s |\n", r.Name.c_str(),
           r.Run.Clients, r.Run.Rate, r.Run.Sent, r.Run.MinDelivered, r.Run.AvgDelivered,
           r.Run.LossPct, r.KernelDrops, r.Run.Sent - r.KernelDrops - r.Run.MinDelivered,
           Fmt(r.Run.P50Ms).c_str(), Fmt(r.Run.P99Ms).c_str(), r.Stdout.empty() ? "-" : r.Stdout.c_str());
  printf("\n");
}

}  // namespace bench
