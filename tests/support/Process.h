// Child processes for tests and benchmarks: start one, wait for it, stop it.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace orvtest {

// fork + exec (AArgv[0] found on PATH unless it holds a '/') in a process
// group of its own, from ADir, standard output to AStdout and standard error
// to AStderr (appended; "" keeps the file as is). AEnv entries are set, or
// unset when the value is null.
pid_t Spawn(const std::vector<std::string>& AArgv, const std::string& ADir,
            const std::string& AStdout, const std::string& AStderr,
            const std::vector<std::pair<std::string, const char*>>& AEnv = {});

// waitpid with a time-out: the exit code, 128 + signal, or -1 on time-out.
int WaitChild(pid_t APid, int ATimeoutMs);

// SIGTERM, then SIGKILL to the group after ATimeoutMs; the exit code or -1.
int StopChild(pid_t APid, int ATimeoutMs);

}  // namespace orvtest
