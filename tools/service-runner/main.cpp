// service-runner: plays the service manager for one program.
//
//   service-runner [--] PROGRAM [ARG...]
//
// Makes a notify socket (an AF_UNIX datagram socket in a private temporary
// folder), starts PROGRAM with NOTIFY_SOCKET naming it, and prints every
// status report the program sends as one line on standard error:
//
//   service-runner: READY=1 STATUS=Running
//
// (the report's newline-separated assignments joined by spaces). Reports from
// any process but the program itself are not trusted and only noted. Its own
// SIGINT (Ctrl-C), SIGTERM and SIGHUP (the terminal closed) become SIGTERM for
// the program, which thus never outlives its runner; a report it cannot
// print (standard error a pipe whose reader has gone) is dropped. It exits with
// the program's exit code, 128 + N when the program was killed by signal N,
// 127 when the program could not be started, 2 on a usage error and 1 when
// the notify socket could not be made.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char* const Me = "service-runner";

// The notify socket and the private folder it lives in.
class TNotifySocket {
 public:
  ~TNotifySocket() {
    if (FFd >= 0) close(FFd);
    if (!FPath.empty()) unlink(FPath.c_str());
    if (!FDir.empty()) rmdir(FDir.c_str());
  }

  // Makes the folder (mode 0700) and binds the socket; false on failure.
  bool Open() {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/service-runner.XXXXXX";
    if (!mkdtemp(&pattern[0])) return Fail("cannot make a temporary folder");
    FDir = pattern;
    std::string path = FDir + "/notify";
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return Fail("temporary folder path too long");
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    FFd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (FFd < 0) return Fail("cannot make the notify socket");
    if (bind(FFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) return Fail("cannot bind the notify socket");
    FPath = path;
    int on = 1;
    if (setsockopt(FFd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) < 0) return Fail("cannot ask for sender credentials");
    return true;
  }

  int Fd() const { return FFd; }
  const std::string& Path() const { return FPath; }

  // Prints every report waiting on the socket; only `AProgram`'s count.
  void PrintReports(pid_t AProgram) {
    for (;;) {
      char data[4096];
      alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(16 * sizeof(int))];
      iovec iov = {data, sizeof data - 1};
      msghdr msg = {};
      msg.msg_iov = &iov;
      msg.msg_iovlen = 1;
      msg.msg_control = control;
      msg.msg_controllen = sizeof control;
      ssize_t n = recvmsg(FFd, &msg, MSG_CMSG_CLOEXEC);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return;
      pid_t sender = ReadCredentials(msg);
      std::string text = Flatten(data, static_cast<size_t>(n));
      if (sender == AProgram)
        fprintf(stderr, "%s: %s\n", Me, text.c_str());
      else
        fprintf(stderr, "%s: ignored a report from pid %ld: %s\n", Me, static_cast<long>(sender), text.c_str());
    }
  }

 private:
  bool Fail(const char* AWhat) {
    fprintf(stderr, "%s: %s: %s\n", Me, AWhat, strerror(errno));
    return false;
  }

  // The sender's pid (0 when absent); closes any descriptors passed along.
  static pid_t ReadCredentials(msghdr& AMsg) {
    pid_t pid = 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&AMsg); c; c = CMSG_NXTHDR(&AMsg, c)) {
      if (c->cmsg_level != SOL_SOCKET) continue;
      if (c->cmsg_type == SCM_CREDENTIALS) {
        ucred cred;
        memcpy(&cred, CMSG_DATA(c), sizeof cred);
        pid = cred.pid;
      } else if (c->cmsg_type == SCM_RIGHTS) {
        size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
          int fd;
          memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
          close(fd);
        }
      }
    }
    return pid;
  }

  // One line: the assignments joined by spaces, control characters dropped.
  static std::string Flatten(const char* AData, size_t ASize) {
    std::string text;
    for (size_t i = 0; i < ASize; ++i) {
      unsigned char c = static_cast<unsigned char>(AData[i]);
      if (c == '\n')
        text += ' ';
      else if (c >= 0x20 && c != 0x7f)
        text += static_cast<char>(c);
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
  }

  int FFd = -1;
  std::string FDir;
  std::string FPath;
};

// The exit code the runner passes on for a wait status.
int ExitCodeOf(int AStatus, const char* AProgram) {
  if (WIFEXITED(AStatus)) {
    fprintf(stderr, "%s: %s exited with code %d\n", Me, AProgram, WEXITSTATUS(AStatus));
    return WEXITSTATUS(AStatus);
  }
  int sig = WIFSIGNALED(AStatus) ? WTERMSIG(AStatus) : 0;
  fprintf(stderr, "%s: %s was killed by signal %d\n", Me, AProgram, sig);
  return 128 + sig;
}

}  // namespace

int main(int argc, char** argv) {
  int first = (argc > 1 && strcmp(argv[1], "--") == 0) ? 2 : 1;
  if (first >= argc) {
    fprintf(stderr, "usage: %s [--] PROGRAM [ARG...]\n", Me);
    return 2;
  }
  char** program = argv + first;

  sigset_t handled, original;
  sigemptyset(&handled);
  sigaddset(&handled, SIGINT);
  sigaddset(&handled, SIGTERM);
  sigaddset(&handled, SIGHUP);
  sigaddset(&handled, SIGCHLD);
  sigprocmask(SIG_BLOCK, &handled, &original);
  // Its reports go on standard error, which may be a pipe whose reader goes:
  // a failed report must not end the runner and orphan the program.
  signal(SIGPIPE, SIG_IGN);
  int sigFd = signalfd(-1, &handled, SFD_CLOEXEC | SFD_NONBLOCK);
  if (sigFd < 0) {
    fprintf(stderr, "%s: cannot watch signals: %s\n", Me, strerror(errno));
    return 1;
  }

  TNotifySocket notify;
  if (!notify.Open()) return 1;

  pid_t child = fork();
  if (child < 0) {
    fprintf(stderr, "%s: cannot start %s: %s\n", Me, program[0], strerror(errno));
    return 127;
  }
  if (child == 0) {
    sigprocmask(SIG_SETMASK, &original, nullptr);
    signal(SIGPIPE, SIG_DFL);  // the program makes its own choice
    setenv("NOTIFY_SOCKET", notify.Path().c_str(), 1);
    execvp(program[0], program);
    fprintf(stderr, "%s: cannot run %s: %s\n", Me, program[0], strerror(errno));
    _exit(127);
  }
  fprintf(stderr, "%s: started %s (pid %ld), NOTIFY_SOCKET=%s\n", Me, program[0], static_cast<long>(child),
          notify.Path().c_str());

  pollfd fds[2] = {{notify.Fd(), POLLIN, 0}, {sigFd, POLLIN, 0}};
  for (;;) {
    if (poll(fds, 2, -1) < 0 && errno != EINTR) {
      fprintf(stderr, "%s: poll failed: %s\n", Me, strerror(errno));
      kill(child, SIGKILL);
    }
    notify.PrintReports(child);
    signalfd_siginfo info;
    while (read(sigFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      if (info.ssi_signo == SIGINT || info.ssi_signo == SIGTERM || info.ssi_signo == SIGHUP) {
        fprintf(stderr, "%s: stopping %s (SIGTERM)\n", Me, program[0]);
        kill(child, SIGTERM);
      }
    }
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == child) {
      notify.PrintReports(child);  // reports sent just before the end
      close(sigFd);
      return ExitCodeOf(status, program[0]);
    }
  }
}
