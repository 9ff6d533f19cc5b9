/*
 * Implements the notify socket and child process declared in Support.h. A TNotifySocket binds a
 * datagram socket in its own temporary folder, and its path goes to a TChild as NOTIFY_SOCKET
 * while the child's standard streams run through pipes. Tests read reports with Receive and
 * StatusOf, drive the child with Write, Signal and CloseInput, and end with Wait, which reaps it
 * and drains the output still buffered.
 */
#include "Support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "Wait.h"

namespace daemontest {

// FPath can use FDir.Path() because FDir is declared before FPath and so is built first. Throws
// when socket or bind fails.
TNotifySocket::TNotifySocket() : FPath(FDir.Path() + "/notify") {
  FFd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  // The zeroed address and the limit of sizeof sun_path - 1 keep the path NUL-terminated; a longer
  // path is cut short.
  strncpy(addr.sun_path, FPath.c_str(), sizeof addr.sun_path - 1);
  if (FFd < 0 || bind(FFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0)
    throw std::runtime_error("notify socket: " + std::string(strerror(errno)));
}

TNotifySocket::~TNotifySocket() { close(FFd); }

std::string TNotifySocket::Receive(milliseconds ATimeout) {
  pollfd p = {FFd, POLLIN, 0};
  // One datagram per call, up to 4096 bytes; "" on time-out or on a poll or recv error.
  if (poll(&p, 1, static_cast<int>(ATimeout.count())) <= 0) return "";
  char data[4096];
  ssize_t n = recv(FFd, data, sizeof data, 0);
  return n > 0 ? std::string(data, static_cast<size_t>(n)) : "";
}

std::string StatusOf(const std::string& AReport) {
  size_t at = AReport.find("STATUS=");
  if (at == std::string::npos) return "";
  size_t end = AReport.find('\n', at);
  // Skips the 7 characters of "STATUS=" and stops at the next newline: "READY=1\nSTATUS=Running\n"
  // gives "Running".
  return AReport.substr(at + 7, end == std::string::npos ? std::string::npos : end - at - 7);
}

TChild::TChild(const std::vector<std::string>& AArgv, const std::string& ANotify) {
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC))
    throw std::runtime_error("pipe failed");
  std::vector<char*> argv;
  for (const std::string& a : AArgv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // Drops any inherited NOTIFY_SOCKET, so the child reports only to ANotify, or nowhere when it is
  // empty.
  std::vector<std::string> envText;
  for (char** e = environ; *e; ++e)
    if (strncmp(*e, "NOTIFY_SOCKET=", 14) != 0) envText.push_back(*e);
  if (!ANotify.empty()) envText.push_back("NOTIFY_SOCKET=" + ANotify);
  std::vector<char*> env;
  for (std::string& e : envText) env.push_back(&e[0]);
  env.push_back(nullptr);

  FPid = fork();
  if (FPid < 0) throw std::runtime_error("fork failed");
  // argv and env are built before fork, so the child only redirects and execs. dup2 leaves 0, 1
  // and 2 open across exec while the original pipe ends close. execve takes argv[0] as a path, and
  // exit code 127 means the exec failed.
  if (FPid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    execve(argv[0], argv.data(), env.data());
    _exit(127);
  }
  // Closing the child's ends here lets reads see end of stream once the child exits.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  FIn = in[1];
  FOutFd = out[0];
  FErrFd = err[0];
}

TChild::~TChild() {
  if (!FReaped) {
    kill(FPid, SIGKILL);
    waitpid(FPid, nullptr, 0);
  }
  close(FIn);
  close(FOutFd);
  close(FErrFd);
}

void TChild::Write(const std::string& AText) {
  if (write(FIn, AText.data(), AText.size()) != static_cast<ssize_t>(AText.size()))
    throw std::runtime_error("write to child failed");
}

void TChild::CloseInput() {
  close(FIn);
  FIn = -1;
}

void TChild::Signal(int ASignal) { kill(FPid, ASignal); }

bool TChild::ReadSome(int AFd, std::string& AInto, Clock::time_point ADeadline) {
  pollfd p = {AFd, POLLIN, 0};
  if (poll(&p, 1, orvtest::MsLeft(ADeadline)) <= 0) return false;
  char data[4096];
  ssize_t n = read(AFd, data, sizeof data);
  if (n <= 0) return false;
  AInto.append(data, static_cast<size_t>(n));
  return true;
}

bool TChild::WaitFor(const std::string& ANeedle, milliseconds ATimeout, bool AStdErr) {
  Clock::time_point deadline = Clock::now() + ATimeout;
  std::string& into = AStdErr ? FErr : FOut;
  while (into.find(ANeedle) == std::string::npos)
    if (!ReadSome(AStdErr ? FErrFd : FOutFd, into, deadline)) return false;
  return true;
}

int TChild::Wait(milliseconds ATimeout) {
  int status = 0;
  // On time-out it returns -1 without reaping, so a later Wait or the destructor still finds the
  // child.
  if (!orvtest::WaitUntil([&] { return waitpid(FPid, &status, WNOHANG) == FPid; },
                          static_cast<int>(ATimeout.count())))
    return -1;
  FReaped = true;
  // Collect what is left on the streams.
  while (ReadSome(FOutFd, FOut, Clock::now())) {
  }
  while (ReadSome(FErrFd, FErr, Clock::now())) {
  }
  return status;
}

}  // namespace daemontest
