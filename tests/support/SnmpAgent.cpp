/*
 * Runs the SNMP command-line tools as children confined to one folder, returning each run's exit
 * code and combined output, and splits a command line into words the way a shell does, without
 * expansion.
 */
#include "SnmpAgent.h"

#include <filesystem>
#include <fstream>

#include "Files.h"
#include "Process.h"

namespace orvtest {

TSnmpAgent::TSnmpAgent(const std::string& AFolder, const std::string& AOutput)
    : FFolder(AFolder), FOutput(AOutput.empty() ? AFolder + "/out.txt" : AOutput) {
  std::error_code ec;
  // Errors stay in ec rather than being thrown; a folder that could not be made shows as exit code
  // 126 from Spawn's chdir.
  std::filesystem::create_directories(FFolder, ec);
}

TSnmpAgent::TRun TSnmpAgent::Run(const std::string& ATool, const std::vector<std::string>& AArgs,
                                 int ATimeoutMs) const {
  std::vector<std::string> argv{ATool};
  argv.insert(argv.end(), AArgs.begin(), AArgs.end());
  TRun run;
  for (const std::string& word : argv) run.Command += (run.Command.empty() ? "" : " ") + word;
  // Spawn appends, so the file is emptied first and then holds only this run's output.
  std::ofstream(FOutput, std::ios::trunc);
  const pid_t pid = Spawn(argv, FFolder, FOutput, FOutput,
                          {{"SNMPCONFPATH", FFolder.c_str()},
                           {"SNMP_PERSISTENT_DIR", FFolder.c_str()},
                           {"MIBDIRS", FFolder.c_str()},
                           {"MIBS", ""}});
  run.Code = WaitChild(pid, ATimeoutMs);
  if (run.Code == -1) StopChild(pid, 1000);
  run.Out = ReadFile(FOutput);
  return run;
}

std::vector<std::string> ShellWords(const std::string& ALine) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  for (size_t i = 0; i < ALine.size(); ++i) {
    const char c = ALine[i];
    if (c == ' ' || c == '\t' || c == '\n') {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
      continue;
    }
    // Quotes also set inWord, so '' alone gives an empty word; e.g. a 'b c'd gives "a" and "b cd".
    inWord = true;
    if (c == '\'') {  // literal up to the next quote
      const size_t end = ALine.find('\'', i + 1);
      word.append(ALine, i + 1, end - i - 1);
      i = end == std::string::npos ? ALine.size() : end;
    } else if (c == '"') {  // a backslash escapes only these within
      for (++i; i < ALine.size() && ALine[i] != '"'; ++i) {
        // A backslash is dropped only before ", \, $ or `; before any other character both are
        // kept, so "a\n" gives a\n.
        if (ALine[i] == '\\' && i + 1 < ALine.size() && std::string("\"\\$`").find(ALine[i + 1]) != std::string::npos) ++i;
        word += ALine[i];
      }
    } else if (c == '\\' && i + 1 < ALine.size()) {
      word += ALine[++i];
    } else {
      word += c;
    }
  }
  if (inWord) words.push_back(word);
  return words;
}

}  // namespace orvtest
