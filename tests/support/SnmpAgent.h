// The SNMP library's command-line tools (snmptrap, snmpget, snmpset,
// snmpinform) as a test's agent: every run reads configuration only from the
// agent's own folder, keeps its persistent state there (the SNMPv3 engine
// boots) and loads no MIB module, so every OID is numeric.
#pragma once

#include <string>
#include <vector>

namespace orvtest {

class TSnmpAgent {
 public:
  struct TRun {
    int Code = -1;        // exit code; -1 when it did not end in time
    std::string Out;      // its standard output and error
    std::string Command;  // the command line, for messages
  };

  // AFolder is made if missing; each run's output goes to AOutput
  // (AFolder/out.txt when empty), replacing the last run's.
  explicit TSnmpAgent(const std::string& AFolder, const std::string& AOutput = "");

  // Runs ATool (found on PATH) with AArgs; one not done within ATimeoutMs
  // is killed.
  TRun Run(const std::string& ATool, const std::vector<std::string>& AArgs,
           int ATimeoutMs = 60000) const;

 private:
  std::string FFolder;
  std::string FOutput;
};

// The words of a command line as the shell splits them (blanks between
// words, '...' and "..." quoting, backslash escapes), with no expansion.
std::vector<std::string> ShellWords(const std::string& ALine);

}  // namespace orvtest
