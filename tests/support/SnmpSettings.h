// The SNMP library inside a test process, kept off the machine's files.
#pragma once

#include <string>

namespace orvtest {

struct TSnmpSettings {
  std::string Folder;      // configuration files are read from here only
  std::string Mibs;        // the only MIB folder; "" leaves it to the trap engine
  std::string Persistent;  // the persistent folder; "" leaves it to the trap engine
  bool Stateless = false;  // no configuration file read, no persistent state loaded or saved
};

// Sets the library up before init_snmp (or the trap engine) runs: the
// folders above, and no default list of modules to load (MIBS empty).
void UseSnmpSettings(const TSnmpSettings& ASettings);
// Only the configuration folder.
inline void UseSnmpSettings(const std::string& AFolder) { UseSnmpSettings(TSnmpSettings{AFolder, "", "", false}); }

}  // namespace orvtest
