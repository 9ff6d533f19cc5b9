// What the gateway and its MIB checker (src/mibcheck) share, so that the
// checker reads a client's MIB file exactly as the gateway would: the SNMP
// library started the same way, a file's module name, its read, and the
// checker's command line and output.
#pragma once

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <cstddef>
#include <cstdio>
#include <string>

class TMibFile {
 public:
  // Starts the library as the gateway does: its MIB folder AWorkingDir +
  // "mibs", its persistent folder AWorkingDir + "net-snmp", the application
  // name "orvtrap", every MIB of the folder read. The root of the MIB tree.
  static tree* StartLibrary(const std::string& AWorkingDir);

  // The MIB module name of a file, from its "NAME DEFINITIONS ::= BEGIN"
  // line, else the first word of the file; "" for neither.
  static std::string ModuleName(FILE* AFile);
  // Whether AName may be a module's name (an ASN.1 module reference of at
  // most 64 characters). Nothing else read from a file reaches the log.
  static bool IsModuleName(const std::string& AName);
  // Reads the file at APath into the library's tree with the library's own
  // messages off (they quote the file); AErrors counts what its parser found
  // wrong. The root of the tree, or null.
  static tree* ReadQuietly(const std::string& APath, int& AErrors);

  // An upper bound of the MIB tree nodes the file defines, from the
  // library's own tokenizer: each "::= { ... }" value counts one node for
  // every name and number after its first, and at least one; each "::= n"
  // (a trap) one. Counts nodes whether the library could link them or not.
  // Stops reading once the count exceeds ALimit.
  static size_t CountNodes(FILE* AFile, size_t ALimit);

  // The checker: <folder>/orvtrap-mibcheck <folder> <max-bytes> <max-nodes>,
  // the file on descriptor FileFd (opened with O_PATH will do), an empty
  // file on CopyFd that receives a copy of at most max-bytes + 1 bytes (the
  // copy is what the gateway then loads, so a file changed after its check
  // cannot slip in). Its standard output: ReadyLine once the library is
  // started, then NodesLine with CountNodes' result (the read skipped above
  // max-nodes), or FailedLine with a reason of its own. It saves nothing.
  static constexpr const char* CheckerName = "orvtrap-mibcheck";
  static constexpr int FileFd = 3;
  static constexpr int CopyFd = 4;
  static constexpr const char* ReadyLine = "ready";
  static constexpr const char* NodesLine = "nodes";    // "nodes <N>"
  static constexpr const char* FailedLine = "failed";  // "failed <reason>"
};
