// Subscriptions: SNMPv1 communities and SNMPv3 users with their sessions.
//
// SNMPv3 entries are told apart by name and by the engine ID of their MAC
// text, the key under which the library keeps its one user: two spellings of
// one MAC ("0A:..." and "a:...") name one entry, so no entry ever holds a
// library user that another entry's creation has replaced and released.
#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "Snmp.h"
#include "SnmpUsm.h"
#include "orvctrl/Control/Session.h"
#include "orvctrl/Debug.h"
#include "orvctrl/EventThread.h"

namespace {

// Overwrites a secret before its memory is released.
void Wipe(std::string& ASecret) {
  if (!ASecret.empty()) explicit_bzero(&ASecret[0], ASecret.size());
  ASecret.clear();
}

// Engine ID of a MAC text as a value; empty when the text is not a MAC.
std::string EngineKey(const std::string& AMAC) {
  const unsigned char* id = ovsnmp_engine_id(AMAC.c_str());
  return id ? std::string(reinterpret_cast<const char*>(id), OVSNMP_ENGINE_ID_LEN)
            : std::string();
}

// The index key of an SNMPv3 entry: the name's length and bytes, then the
// engine ID of the MAC text, or the very text when it is no MAC.
std::string UserKey(const std::string& AName, const std::string& AMAC) {
  const std::string engine = EngineKey(AMAC);
  std::string key = std::to_string(AName.size()) + ":" + AName;
  key += engine.empty() ? "T" + AMAC : "E" + engine;
  return key;
}

// Removes every occurrence of ASession; true when there was one.
bool DropSession(TSnmp::TUser* AUser, orvctrl::TSession* ASession) {
  const size_t before = AUser->Sessions.size();
  AUser->Sessions.remove(ASession);
  return AUser->Sessions.size() != before;
}

}  // namespace

TSnmp::TUser::TUser(orvctrl::TSession* ASession, int AVersion, const std::string& AName,
                    const std::string& AMAC, int AAuthType, const std::string& AAuthPass,
                    int APrivType, const std::string& APrivPass)
    : Version(AVersion),
      Name(AName),
      MAC(AMAC),
      AuthType(AAuthType),
      AuthPass(AAuthPass),
      PrivType(APrivType),
      PrivPass(APrivPass),
      UsmUser(nullptr),
      Sessions(1, ASession) {}

TSnmp::TUser::~TUser() {
  // Only the user this entry made, and only while the library still lists it
  // (after the library's shut-down it lists none): the pointer is compared,
  // never followed.
  if (UsmUser && ovsnmp_find_user(Name.c_str(), MAC.c_str()) == UsmUser)
    ovsnmp_del_user(Name.c_str(), MAC.c_str());
  UsmUser = nullptr;
  Wipe(AuthPass);
  Wipe(PrivPass);
  Sessions.clear();
}

TSnmp::TUsers::TUsers() {}

TSnmp::TUsers::~TUsers() {
  for (TUser* user : *this) delete user;
  clear();
}

void TSnmp::TUsers::Link(TUser* AUser) {
  push_back(AUser);
  if (AUser->Version == 3) {
    FNamed[UserKey(AUser->Name, AUser->MAC)] = AUser;
    if (AUser->UsmUser) FUsm[AUser->UsmUser] = AUser;
  } else {
    FCommunities[AUser->Name] = AUser;
  }
}

void TSnmp::TUsers::Unlink(TUser* AUser, bool AFromList) {
  if (AFromList) remove(AUser);
  if (AUser->Version == 3) {
    FNamed.erase(UserKey(AUser->Name, AUser->MAC));
    FUsm.erase(AUser->UsmUser);
  } else {
    FCommunities.erase(AUser->Name);
  }
}

const char* TSnmp::TUsers::Url(orvctrl::TSession* ASession) const {
  if (!ASession) return "";
  auto retired = FRetired.find(ASession);
  return retired != FRetired.end() ? retired->second->c_str() : ASession->Url.c_str();
}

TSnmp::TUser* TSnmp::TUsers::GetUser(const std::string& ACommunity) {
  ORV_EVENT_THREAD_ONLY();
  auto found = FCommunities.find(ACommunity);
  return found != FCommunities.end() ? found->second : nullptr;
}

TSnmp::TUser* TSnmp::TUsers::GetUser(const std::string& AName, const std::string& AMAC) {
  ORV_EVENT_THREAD_ONLY();
  auto found = FNamed.find(UserKey(AName, AMAC));
  return found != FNamed.end() ? found->second : nullptr;
}

TSnmp::TUser* TSnmp::TUsers::GetUser(usmUser* AUsmUser) {
  ORV_EVENT_THREAD_ONLY();
  if (!AUsmUser) return nullptr;
  auto found = FUsm.find(AUsmUser);
  return found != FUsm.end() ? found->second : nullptr;
}

orvctrl::TSession* TSnmp::TUsers::Retire(orvctrl::TSession* ASession) {
  auto url = std::make_unique<std::string>(Url(ASession));
  // The stand-in is the address of the kept URL: no session can have it.
  auto* standIn = reinterpret_cast<orvctrl::TSession*>(url.get());
  FRetired.emplace(standIn, std::move(url));
  for (TUser* user : *this) std::replace(user->Sessions.begin(), user->Sessions.end(), ASession, standIn);
  return standIn;
}

int TSnmp::TUsers::Add(orvctrl::TSession* ASession, const std::string& ACommunity) {
  ORV_EVENT_THREAD_ONLY();
  if (TUser* user = GetUser(ACommunity)) {
    user->Sessions.push_back(ASession);
    orvctrl::Debug(1, "OrvCTRL session '%s' assigned to SNMP community '%s'", Url(ASession),
                   ACommunity.c_str());
    return 0;
  }
  Link(new TUser(ASession, 1, ACommunity, "", 0, "", 0, ""));
  orvctrl::Debug(1, "OrvCTRL session '%s' assigned to SNMP community '%s' [CREATE]",
                 Url(ASession), ACommunity.c_str());
  return 0;
}

int TSnmp::TUsers::Add(orvctrl::TSession* ASession, const std::string& AName,
                       const std::string& AMAC, int AAuthType, const std::string& AAuthPass,
                       int APrivType, const std::string& APrivPass, const TOvsnmpKus* AKus) {
  ORV_EVENT_THREAD_ONLY();
  if (TUser* user = GetUser(AName, AMAC)) {
    if (user->AuthType != AAuthType || user->AuthPass != AAuthPass ||
        user->PrivType != APrivType || user->PrivPass != APrivPass) {
      orvctrl::Debug(4,
                     "WARNING: SNMP user '%s:%s' could not create (Already exists with "
                     "different privacy or authorization)",
                     AName.c_str(), AMAC.c_str());
      return -2;
    }
    user->Sessions.push_back(ASession);
    orvctrl::Debug(1, "OrvCTRL session '%s' assigned to SNMP user '%s:%s'", Url(ASession),
                   AName.c_str(), AMAC.c_str());
    return 0;
  }
  TUser* user =
      new TUser(ASession, 3, AName, AMAC, AAuthType, AAuthPass, APrivType, APrivPass);
  // The library knows names only up to a NUL: such a name would alias another.
  if (AName.find('\0') == std::string::npos)
    user->UsmUser = ovsnmp_add_user_kus(AName.c_str(), AMAC.c_str(), AAuthType,
                                        AAuthPass.c_str(), APrivType, APrivPass.c_str(), AKus);
  if (!user->UsmUser) {
    delete user;
    orvctrl::Debug(2, "ERROR: SNMP user '%s:%s' could not create", AName.c_str(),
                   AMAC.c_str());
    return -1;
  }
  Link(user);
  orvctrl::Debug(1, "OrvCTRL session '%s' assigned to SNMP user '%s:%s' [CREATE]",
                 Url(ASession), AName.c_str(), AMAC.c_str());
  return 0;
}

int TSnmp::TUsers::Remove(orvctrl::TSession* ASession, const std::string& ACommunity) {
  ORV_EVENT_THREAD_ONLY();
  TUser* user = GetUser(ACommunity);
  if (!user) {
    orvctrl::Debug(4, "WARNING: SNMP community '%s' could not remove (Not found)",
                   ACommunity.c_str());
    return -1;
  }
  if (DropSession(user, ASession))
    orvctrl::Debug(1, "OrvCTRL session '%s' removed from SNMP community '%s'", Url(ASession),
                   ACommunity.c_str());
  if (user->Sessions.empty()) {
    Unlink(user);
    delete user;
    orvctrl::Debug(1, "SNMP community '%s' removed", ACommunity.c_str());
  }
  return 0;
}

int TSnmp::TUsers::Remove(orvctrl::TSession* ASession, const std::string& AName,
                          const std::string& AMAC) {
  ORV_EVENT_THREAD_ONLY();
  TUser* user = GetUser(AName, AMAC);
  if (!user) {
    orvctrl::Debug(4, "WARNING: SNMP user '%s:%s' could not remove (Not found)", AName.c_str(),
                   AMAC.c_str());
    return -1;
  }
  if (DropSession(user, ASession))
    orvctrl::Debug(1, "OrvCTRL session '%s' removed from SNMP user '%s@%s'", Url(ASession),
                   AName.c_str(), AMAC.c_str());
  if (user->Sessions.empty()) {
    Unlink(user);
    delete user;
    orvctrl::Debug(1, "SNMP user '%s@%s' removed", AName.c_str(), AMAC.c_str());
  }
  return 0;
}

int TSnmp::TUsers::Remove(orvctrl::TSession* ASession) {
  ORV_EVENT_THREAD_ONLY();
  std::list<TUser*> emptied;
  for (TUser* user : *this) {
    if (!DropSession(user, ASession)) continue;
    if (user->Version == 3)
      orvctrl::Debug(1, "OrvCTRL session '%s' removed from SNMP user '%s@%s'", Url(ASession),
                     user->Name.c_str(), user->MAC.c_str());
    else
      orvctrl::Debug(1, "OrvCTRL session '%s' removed from SNMP community '%s'", Url(ASession),
                     user->Name.c_str());
    if (user->Sessions.empty()) emptied.push_back(user);
  }
  // One pass over the list for every emptied entry.
  const std::unordered_set<TUser*> gone(emptied.begin(), emptied.end());
  if (!gone.empty()) remove_if([&](TUser* AUser) { return gone.count(AUser) != 0; });
  for (TUser* user : emptied) {
    Unlink(user, false);
    if (user->Version == 3)
      orvctrl::Debug(1, "SNMP user '%s@%s' removed", user->Name.c_str(), user->MAC.c_str());
    else
      orvctrl::Debug(1, "SNMP community '%s' removed", user->Name.c_str());
    delete user;
  }
  FRetired.erase(ASession);
  return 0;
}
