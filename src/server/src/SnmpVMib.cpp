// The catalogue commands: MIB files loaded by path and virtual modules that a
// client defines. Neither answers the client; the log tells the outcome.
#include "Snmp.h"

#include "orvctrl/Debug.h"
#include "orvctrl/Persist/PersistText.h"
#include "share/Control/Commands.h"

void TSnmp::AddMIB(orvsnmp::TCommand* ACommand, orvctrl::TSession* ASession) {
  // The size is read anew each step; a missing index is passed over.
  for (int i = 0; i < ACommand->mib_size(); i++) {
    const orvsnmp::TMib* mib = ACommand->mib(i);
    if (!mib) continue;
    // The path as it is meant outside JSON; one that does not decode is
    // refused as it was sent.
    std::string path;
    if (!orvpersist::UnescapeText(mib->path(), path)) {
      orvctrl::Debug(2, "ERROR: MIB file can not open (Invalid escape): %s", mib->path().c_str());
      continue;
    }
    // A failed load is logged by LoadMIB; the next file is loaded all the same.
    FModules->LoadMIB(path);
  }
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
