// The catalogue commands: MIB files loaded by path (each checked first, see
// SnmpMibCheck.h) and virtual modules that a client defines. Neither answers the client; the log tells the outcome.
#include "Snmp.h"
#include "SnmpMibCheck.h"

#include "orvctrl/Debug.h"
#include "orvctrl/Persist/PersistText.h"
#include "share/Control/Commands.h"

void TSnmp::AddMIB(orvsnmp::TCommand* ACommand, orvctrl::TSession* ASession) {
  // The size is read anew each step; a missing index is passed over.
  std::vector<TMibChecks::TPath> paths;
  for (int i = 0; i < ACommand->mib_size(); i++) {
    const orvsnmp::TMib* mib = ACommand->mib(i);
    if (!mib) continue;
    // The path as it is meant outside JSON; one that does not decode is
    // refused, in its turn, as it was sent.
    TMibChecks::TPath path;
    path.Invalid = !orvpersist::UnescapeText(mib->path(), path.Path);
    if (path.Invalid) path.Path = mib->path();
    paths.push_back(path);
  }
  // Each file is checked, then loaded, one after the other; a failed one is
  // logged and the next goes on all the same. The session waits meanwhile.
  FMibChecks->Load(ASession, std::move(paths));
}

void TSnmp::AddVMIB(orvsnmp::TCommand* ACommand, orvctrl::TSession* ASession) {
  for (int i = 0; i < ACommand->vmodule_size(); i++) {
    orvsnmp::TVModule* vmodule = ACommand->vmodule(i);
    if (!vmodule) continue;
    const std::string oidText = vmodule->oid();
    const std::string name = (vmodule->has_name() ? vmodule->name() : oidText) + "-VMIB";
    const TOID virtualOID(oidText);

    // A module at or below the virtual OID ends the command; earlier
    // additions stay.
    if (TModule* found = FModules->GetModuleByPrefix(virtualOID, virtualOID.size())) {
      orvctrl::Debug(2, "WARNING: MIB module '%s' already loaded as '%s'",
                     virtualOID.ToString().c_str(), found->MIBName.c_str());
      return;
    }

    TModule* module = new TModule(FModules, name, oidText);
    FModules->Append(module);
    for (int j = 0; j < vmodule->vtrap_size(); j++) {
      const orvsnmp::TVTrap* vtrap = vmodule->vtrap(j);
      if (!vtrap) continue;
      const std::string trapOID = vtrap->oid();
      module->emplace_back(vtrap->has_name() ? vtrap->name() : trapOID + "-VTRAP",
                           TOID(trapOID));
    }
    orvctrl::Debug(1, "MIB module '%s(%s)' was loaded (%d traps) [VIRTUAL]",
                   module->MIBName.c_str(), module->OID.ToString().c_str(),
                   static_cast<int>(module->size()));
  }
}
