// The MIB trap catalogue: OID values, catalogue modules and the catalogue,
// built from the SNMP library's MIB tree at start and grown by MIB loads.
#include "Snmp.h"
#include "SnmpMibFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "orvctrl/Debug.h"
#include "orvctrl/Utils.h"

namespace {

// The walks below recurse once per tree level. The library accepts MIB
// files that chain definitions thousands of levels deep, so depth is bounded
// here: nothing below MAX_OID_LEN sub-identifiers can be named by an OID the
// library handles (nor arrive in a trap), so nothing there is searched.
constexpr size_t kMaxTreeDepth = MAX_OID_LEN;

// A tree level's depth: its OID's length.
size_t NodeDepth(const tree* ATree) {
  size_t depth = 0;
  for (; ATree; ATree = ATree->parent) depth++;
  return depth;
}

// The name of the first MIB module that defines the node. Module names are
// single parser tokens (at most MAXTOKEN, 128 characters), which the buffer
// holds with room to spare: module_name copies without a bound.
std::string FirstModuleName(const tree* ATree) {
  char name[1024];
  int modid = ATree->module_list && ATree->number_modules > 0 ? ATree->module_list[0]
                                                                : ATree->modid;
  return module_name(modid, name);
}

tree* FindByMIB(tree* ATree, const std::string& AMIBName, size_t ADepth) {
  if (FirstModuleName(ATree) == AMIBName) return ATree;
  if (ADepth >= kMaxTreeDepth) return nullptr;
  for (tree* child = ATree->child_list; child; child = child->next_peer) {
    if (!child->child_list) continue;
    if (tree* found = FindByMIB(child, AMIBName, ADepth + 1)) return found;
  }
  return nullptr;
}

// The prefix rule: the module shares exactly APrefixLen leading
// sub-identifiers with the OID, or its whole OID when APrefixLen is 0.
bool SatisfiesPrefix(const TSnmp::TModule* AModule, const oid* AOID, size_t AOIDLen,
                     size_t APrefixLen) {
  const int common = AModule->OID.FindPrefix(AOID, AOIDLen);
  const size_t want = APrefixLen ? APrefixLen : AModule->OID.size();
  return common >= 0 && static_cast<size_t>(common) == want;
}

// The path through which a descriptor's own file is opened again.
std::string FdPath(int AFd) { return "/proc/self/fd/" + std::to_string(AFd); }

}  // namespace

size_t TSnmp::TModules::MaxMibFileSize = 16 * 1024 * 1024;

TSnmp::TOID TSnmp::TOID::orvane(".1.3.6.1.4.1.40913");
TSnmp::TOID TSnmp::TOID::snmpTrapOID(".1.3.6.1.6.3.1.1.4.1.0");
TSnmp::TOID TSnmp::TOID::snmpTraps(".1.3.6.1.6.3.1.1.5");

TSnmp::TOID::TOID(const std::string& AOID) {
  // Each piece as atol reads it (strtol saturates where atol may not), kept
  // as an unsigned 32-bit sub-identifier: "-1" is 4294967295.
  for (const std::string& piece : orvctrl::string_split(AOID, "."))
    push_back(static_cast<uint32_t>(strtol(piece.c_str(), nullptr, 10)));
}

TSnmp::TOID::TOID(const tree* ATree) {
  for (; ATree; ATree = ATree->parent) push_back(ATree->subid);
  std::reverse(begin(), end());
}

std::string TSnmp::TOID::ToString(const TOID& AOID) { return ToString(AOID.data(), AOID.size()); }

std::string TSnmp::TOID::ToString(const oid* AOID, size_t AOIDLen) {
  // Several times per trap and once per binding: digits straight into a
  // buffer, which goes to the text whenever it may not hold another one.
  if (AOIDLen == 0) return ".";
  std::string text;
  char buf[256];
  char* end = buf;
  for (size_t i = 0; i < AOIDLen; ++i) {
    if (buf + sizeof buf - end < 24) {
      text.append(buf, static_cast<size_t>(end - buf));
      end = buf;
    }
    *end++ = '.';
    end = std::to_chars(end, buf + sizeof buf, AOID[i]).ptr;
  }
  text.append(buf, static_cast<size_t>(end - buf));
  return text;
}

int TSnmp::TOID::FindPrefix(const oid* AOID, size_t AOIDLen) const {
  return netsnmp_oid_find_prefix(data(), size(), AOID, AOIDLen);
}

int TSnmp::TOID::Compare(const oid* AOID, size_t AOIDLen) const {
  return snmp_oid_compare(data(), size(), AOID, AOIDLen);
}

TSnmp::TModule::TModule(TModules* AOwner, const std::string& AMIBName, const std::string& AOID)
    : OID(AOID), MIBName(AMIBName), Owner(AOwner) {}

TSnmp::TModules::TModules(tree* ATree) {
  struct {
    const TOID& OID;
    const char* Warning;
  } const subtrees[] = {
      {TOID::snmpTraps, "WARNING: snmpTraps MIB tree '%s' not found"},
      {TOID::orvane, "WARNING: Orvane MIB tree '%s' not found"},
  };
  for (const auto& subtree : subtrees) {
    if (tree* node = FindMibTreeByOID(ATree, subtree.OID, 0))
      LoadModulesFromMibTree(node);
    else
      orvctrl::Debug(4, subtree.Warning, subtree.OID.ToString().c_str());
  }
}

TSnmp::TModules::~TModules() {
  for (TModule* module : *this) delete module;
  clear();
}

tree* TSnmp::TModules::FindMibTreeByOID(tree* ATree, const TOID& AOID, size_t ADepth) {
  // Depth is bounded by the OID's length.
  if (!ATree || AOID.size() <= ADepth || AOID[ADepth] != ATree->subid) return nullptr;
  if (ADepth + 1 == AOID.size()) return ATree;
  for (tree* child = ATree->child_list; child; child = child->next_peer) {
    if (!child->child_list) continue;
    if (tree* found = FindMibTreeByOID(child, AOID, ADepth + 1)) return found;
  }
  return nullptr;
}

tree* TSnmp::TModules::FindMibTreeByMIB(tree* ATree, const std::string& AMIBName) {
  return ATree ? FindByMIB(ATree, AMIBName, NodeDepth(ATree)) : nullptr;
}

void TSnmp::TModules::LoadModulesFromMibTree(tree* ATree) {
  if (!ATree || !ATree->child_list || NodeDepth(ATree) >= kMaxTreeDepth) return;
  TModule* last = nullptr;
  for (tree* child = ATree->child_list; child; child = child->next_peer) {
    if (child->type == TYPE_TRAPTYPE) {
      const std::string name = FirstModuleName(ATree);
      const TOID prefix(child);
      for (tree* trap = child->child_list; trap; trap = trap->next_peer)
        last = LoadTrapFromMibTree(trap, name, prefix);
    } else if (child->type == TYPE_NOTIFTYPE) {
      last = LoadTrapFromMibTree(child, FirstModuleName(ATree), TOID(ATree));
    }
  }
  if (last)
    orvctrl::Debug(2, "MIB module '%s(%s)' was loaded (%d traps)", last->MIBName.c_str(),
                   last->OID.ToString().c_str(), static_cast<int>(last->size()));
  for (tree* child = ATree->child_list; child; child = child->next_peer)
    if (child->child_list) LoadModulesFromMibTree(child);
}

TSnmp::TModule* TSnmp::TModules::LoadTrapFromMibTree(tree* ATree, const std::string& AName,
                                                     const TOID& AModOID) {
  TModule* module = GetModuleByPrefix(AModOID, 0);
  if (!module) {
    module = new TModule(this, AName, AModOID.ToString());
    Append(module);
  }
  TOID trapOID(module->OID);
  trapOID.push_back(ATree->subid);
  module->emplace_back(ATree->label ? ATree->label : "", trapOID);
  return module;
}

int TSnmp::TModules::HoldMibFile(const std::string& APath) {
  // O_PATH: no device's open runs, no FIFO blocks.
  const int fd = open(APath.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) {
    orvctrl::Debug(2, "ERROR: MIB file not found: %s", APath.c_str());
    return -1;
  }
  if (CheckMibFile(APath, fd)) return fd;
  close(fd);
  return -1;
}

bool TSnmp::TModules::CheckMibFile(const std::string& APath, int AFd) {
  // procfs and sysfs files report size 0 and may block or never end.
  struct stat st;
  if (fstat(AFd, &st) != 0 || !S_ISREG(st.st_mode))
    orvctrl::Debug(2, "ERROR: MIB file is not a regular file: %s", APath.c_str());
  else if (st.st_size == 0)
    orvctrl::Debug(2, "ERROR: MIB file has size 0: %s", APath.c_str());
  else if (static_cast<uintmax_t>(st.st_size) > MaxMibFileSize)
    orvctrl::Debug(2, "ERROR: MIB file is larger than %zu bytes: %s", MaxMibFileSize,
                   APath.c_str());
  else
    return true;
  return false;
}

bool TSnmp::TModules::LoadMIB(const std::string& APath) {
  const int fd = HoldMibFile(APath);
  if (fd < 0) return false;
  const bool loaded = LoadMIB(APath, fd);
  close(fd);
  return loaded;
}

bool TSnmp::TModules::LoadMIB(const std::string& APath, int AFd) {
  // Every read goes through the descriptor, so a path changed in between
  // cannot slip another file in.
  if (!CheckMibFile(APath, AFd)) return false;
  const std::string path = FdPath(AFd);
  FILE* file = fopen(path.c_str(), "re");
  if (!file) {
    orvctrl::Debug(2, "ERROR: MIB file can not open: %s", APath.c_str());
    return false;
  }
  const std::string name = TMibFile::ModuleName(file);
  fclose(file);
  int errors = 0;
  tree* root = TMibFile::IsModuleName(name) ? TMibFile::ReadQuietly(path, errors) : nullptr;
  if (root && IfExistsMIB(name)) {
    orvctrl::Debug(4, "WARNING: MIB module '%s' already loaded", name.c_str());
    return false;
  }
  tree* node = root ? FindMibTreeByMIB(root, name) : nullptr;
  if (!node && (!root || errors > 0)) {
    // No module name, or nothing the library could make a module of: the
    // file is not a MIB module, and nothing of it is quoted.
    orvctrl::Debug(2, "ERROR: MIB file is not a MIB module: %s", APath.c_str());
    return false;
  }
  if (!node) {
    orvctrl::Debug(2,
                   "ERROR: MIB module '%s' not found (probably OID was already loaded with "
                   "different module name)",
                   name.c_str());
    return false;
  }
  LoadModulesFromMibTree(node);
  return true;
}

void TSnmp::TModules::Append(TModule* AModule) {
  push_back(AModule);
  CatchUp();
}

void TSnmp::TModules::CatchUp() {
  if (FIndexed == size()) return;
  if (FIndexed > size()) {  // never so: modules are only appended
    FByOID.clear();
    FIndexed = 0;
  }
  auto it = end();
  std::advance(it, -static_cast<long>(size() - FIndexed));
  for (; it != end(); ++it) FByOID.emplace((*it)->OID, TPlace(FIndexed++, *it));
}

std::vector<TSnmp::TModules::TPlace> TSnmp::TModules::Matching(const oid* AOID, size_t AOIDLen,
                                                               size_t APrefixLen) {
  CatchUp();
  std::vector<TPlace> found;
  if (AOIDLen == 0 || !AOID) return found;  // an empty OID shares no prefix
  if (APrefixLen == AOIDLen) {
    // At or below AOID: one run of the index from AOID on.
    for (auto it = FByOID.lower_bound(TOidLess::TSpan{AOID, AOIDLen}); it != FByOID.end(); ++it) {
      const TOID& key = it->first;
      if (key.size() < AOIDLen || !std::equal(AOID, AOID + AOIDLen, key.begin())) break;
      found.push_back(it->second);
    }
  } else if (APrefixLen == 0) {
    // Leading AOID: each leading part of it looked up whole.
    for (size_t n = 1; n <= AOIDLen; ++n) {
      auto range = FByOID.equal_range(TOidLess::TSpan{AOID, n});
      for (auto it = range.first; it != range.second; ++it) found.push_back(it->second);
    }
  } else {
    size_t place = 0;
    for (TModule* module : *this) {
      if (SatisfiesPrefix(module, AOID, AOIDLen, APrefixLen)) found.emplace_back(place, module);
      ++place;
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

TSnmp::TModule* TSnmp::TModules::GetModuleByPrefix(const oid* AOID, size_t AOIDLen,
                                                   size_t APrefixLen) {
  const std::vector<TPlace> found = Matching(AOID, AOIDLen, APrefixLen);
  return found.empty() ? nullptr : found.front().second;
}

std::list<std::pair<TSnmp::TModule*, TSnmp::TOID>> TSnmp::TModules::GetModulesByPrefix(
    const oid* AOID, size_t AOIDLen, size_t APrefixLen) {
  std::list<std::pair<TModule*, TOID>> found;
  for (const TPlace& place : Matching(AOID, AOIDLen, APrefixLen))
    found.emplace_back(place.second, TOID(AOID, AOIDLen));
  return found;
}

bool TSnmp::TModules::IfExistsMIB(const std::string& AMIBName) {
  for (TModule* module : *this)
    if (module->MIBName == AMIBName) return true;
  return false;
}
