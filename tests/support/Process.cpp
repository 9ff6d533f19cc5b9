/*
 * Starts child processes with fork and exec and ends them: Spawn builds every array before
 * forking, WaitChild polls waitpid until the child is reaped or time runs out, and StopChild
 * escalates from SIGTERM to SIGKILL on the process group that Spawn made.
 */
#include "Process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "Wait.h"

namespace orvtest {

static void Redirect(int ATarget, const std::string& APath) {
  if (APath.empty()) return;
  int fd = open(APath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd < 0) return;
  dup2(fd, ATarget);
  close(fd);
}

pid_t Spawn(const std::vector<std::string>& AArgv, const std::string& ADir,
            const std::string& AStdout, const std::string& AStderr,
            const std::vector<std::pair<std::string, const char*>>& AEnv) {
  // Everything the child needs is made before the fork: the child of a
  // process with threads runs no allocator until it execs.
  std::vector<char*> argv;
  for (const auto& a : AArgv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> envText;
  for (char** e = environ; *e; ++e) {
    bool replaced = false;
    // An inherited entry is dropped when it begins with an AEnv key followed by '=', so "PATH"
    // leaves "PATHX=..." alone; a null value then adds nothing back, which unsets the variable.
    for (const auto& kv : AEnv) replaced = replaced || strncmp(*e, (kv.first + "=").c_str(), kv.first.size() + 1) == 0;
    if (!replaced) envText.push_back(*e);
  }
  for (const auto& kv : AEnv)
    if (kv.second) envText.push_back(kv.first + "=" + kv.second);
  std::vector<char*> env;
  for (std::string& e : envText) env.push_back(&e[0]);
  env.push_back(nullptr);
  pid_t pid = fork();
  if (pid != 0) return pid;
  setpgid(0, 0);
  Redirect(1, AStdout);
  Redirect(2, AStderr);
  // 126 and 127 follow the shell's codes for a command that could not run or was not found.
  if (chdir(ADir.c_str()) != 0) _exit(126);
  execvpe(argv[0], argv.data(), env.data());
  _exit(127);
}

int WaitChild(pid_t APid, int ATimeoutMs) {
  int status = 0;
  pid_t r = 0;
  WaitUntil([&] { return (r = waitpid(APid, &status, WNOHANG)) != 0; }, ATimeoutMs);
  if (r != APid) return -1;  // still running, or no child of ours
  // E.g. a child killed by SIGKILL (9) gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int StopChild(pid_t APid, int ATimeoutMs) {
  if (APid <= 0) return -1;
  kill(APid, SIGTERM);
  int rc = WaitChild(APid, ATimeoutMs);
  if (rc == -1) {
    kill(-APid, SIGKILL);
    rc = WaitChild(APid, 5000);
  }
  return rc;
}

}  // namespace orvtest
