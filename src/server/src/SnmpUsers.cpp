// Subscriptions: SNMPv1 communities and SNMPv3 users with their sessions.
//
// SNMPv3 entries are told apart by name and by the engine ID of their MAC
// text, the key under which the library keeps its one user: two spellings of
// one MAC ("0A:..." and "a:...") name one entry, so no entry ever holds a
// library user that another entry's creation has replaced and released.
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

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

// The index key of an SNMPv3 entry: the name's length and bytes, then 'E'
// and an engine ID, or 'T' and a MAC text that makes none.
std::string NamedKey(const std::string& AName, char AKind, std::string_view AId) {
  std::string key = std::to_string(AName.size()) + ":" + AName;
  key += AKind;
  key.append(AId.data(), AId.size());
  return key;
}

// The index key of the entry of a name and a MAC text.
std::string UserKey(const std::string& AName, const std::string& AMAC) {
  const std::string engine = EngineKey(AMAC);
  return engine.empty() ? NamedKey(AName, 'T', AMAC) : NamedKey(AName, 'E', engine);
}

// The subscriber's name in the log lines: its session's URL.
const char* Url(const TSnmp::TSubscriber& AWho) {
  if (AWho.Session()) return AWho.Session()->Url.c_str();
  return AWho.StandIn() ? AWho.StandIn()->Url.c_str() : "";
}

// Adds the subscriber at the end of the entry's sessions (or stand-ins).
void Join(TSnmp::TUser* AUser, const TSnmp::TSubscriber& AWho) {
  if (AWho.StandIn())
    AUser->StandIns.push_back(AWho.StandIn());
  else
    AUser->Sessions.push_back(AWho.Session());
}

// Removes every occurrence of the subscriber; true when there was one.
bool DropSession(TSnmp::TUser* AUser, const TSnmp::TSubscriber& AWho) {
  const size_t before = AUser->Sessions.size() + AUser->StandIns.size();
  if (AWho.StandIn())
    AUser->StandIns.remove(AWho.StandIn());
  else
    AUser->Sessions.remove(AWho.Session());
  return AUser->Sessions.size() + AUser->StandIns.size() != before;
}

bool Stands(const TSnmp::TUser* AUser, const TSnmp::TSubscriber& AWho) {
  return AWho.StandIn()
             ? std::find(AUser->StandIns.begin(), AUser->StandIns.end(), AWho.StandIn()) !=
                   AUser->StandIns.end()
             : std::find(AUser->Sessions.begin(), AUser->Sessions.end(), AWho.Session()) !=
                   AUser->Sessions.end();
}

bool Unsubscribed(const TSnmp::TUser* AUser) {
  return AUser->Sessions.empty() && AUser->StandIns.empty();
}

}  // namespace

TSnmp::TUser::TUser(TSubscriber ASession, int AVersion, const std::string& AName,
                    const std::string& AMAC, int AAuthType, const std::string& AAuthPass,
                    int APrivType, const std::string& APrivPass)
    : Version(AVersion),
      Name(AName),
      MAC(AMAC),
      AuthType(AAuthType),
      AuthPass(AAuthPass),
      PrivType(APrivType),
      PrivPass(APrivPass),
      UsmUser(nullptr) {
  Join(this, ASession);
}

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
  StandIns.clear();
}

TSnmp::TUsers::TUsers() {}

TSnmp::TUsers::~TUsers() {
  for (TUser* user : *this) delete user;
  clear();
}

void TSnmp::TUsers::Link(TUser* AUser) {
  FPlaces[AUser] = insert(end(), AUser);
  if (AUser->Version == 3) {
    FNamed[UserKey(AUser->Name, AUser->MAC)] = AUser;
    if (AUser->UsmUser) FUsm[AUser->UsmUser] = AUser;
  } else {
    FCommunities[AUser->Name] = AUser;
  }
}

void TSnmp::TUsers::Unlink(TUser* AUser) {
  auto place = FPlaces.find(AUser);
  if (place != FPlaces.end()) {
    erase(place->second);
    FPlaces.erase(place);
  }
  if (AUser->Version == 3) {
    FNamed.erase(UserKey(AUser->Name, AUser->MAC));
    FUsm.erase(AUser->UsmUser);
  } else {
    FCommunities.erase(AUser->Name);
  }
}

TSnmp::TUser* TSnmp::TUsers::Entry(const std::string& AEntryKey) {
  const auto& index = AEntryKey[0] == 'C' ? FCommunities : FNamed;
  auto found = index.find(AEntryKey.substr(1));
  return found != index.end() ? found->second : nullptr;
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

TSnmp::TUser* TSnmp::TUsers::GetUser(const std::string& AName, const u_char* AEngineID,
                                     size_t AEngineIDLen) {
  ORV_EVENT_THREAD_ONLY();
  if (!AEngineID) return nullptr;
  const std::string_view engine(reinterpret_cast<const char*>(AEngineID), AEngineIDLen);
  auto found = FNamed.find(NamedKey(AName, 'E', engine));
  return found != FNamed.end() ? found->second : nullptr;
}

TSnmp::TUser* TSnmp::TUsers::GetUser(usmUser* AUsmUser) {
  ORV_EVENT_THREAD_ONLY();
  if (!AUsmUser) return nullptr;
  auto found = FUsm.find(AUsmUser);
  return found != FUsm.end() ? found->second : nullptr;
}

std::string TSnmp::TUsers::EntryKey(const std::string& ACommunity) { return "C" + ACommunity; }

std::string TSnmp::TUsers::EntryKey(const std::string& AName, const std::string& AMAC) {
  return "U" + UserKey(AName, AMAC);
}

TSnmp::TStandIn* TSnmp::TUsers::Retire(orvctrl::TSession* ASession) {
  ORV_EVENT_THREAD_ONLY();
  auto owned = std::make_unique<TStandIn>(ASession->Url);
  TStandIn* standIn = owned.get();
  FStandIns.emplace(standIn, std::move(owned));
  for (TUser* user : *this) {
    const size_t before = user->Sessions.size();
    user->Sessions.remove(ASession);
    user->StandIns.insert(user->StandIns.end(), before - user->Sessions.size(), standIn);
  }
  return standIn;
}

int TSnmp::TUsers::Add(TSubscriber ASession, const std::string& ACommunity) {
  ORV_EVENT_THREAD_ONLY();
  if (TUser* user = GetUser(ACommunity)) {
    Join(user, ASession);
    orvctrl::Debug(1, "OrvCTRL session '%s' assigned to SNMP community '%s'", Url(ASession),
                   ACommunity.c_str());
    return 0;
  }
  Link(new TUser(ASession, 1, ACommunity, "", 0, "", 0, ""));
  orvctrl::Debug(1, "OrvCTRL session '%s' assigned to SNMP community '%s' [CREATE]",
                 Url(ASession), ACommunity.c_str());
  return 0;
}

int TSnmp::TUsers::Add(TSubscriber ASession, const std::string& AName,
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
    Join(user, ASession);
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

int TSnmp::TUsers::Remove(TSubscriber ASession, const std::string& ACommunity) {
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
  if (Unsubscribed(user)) {
    Unlink(user);
    delete user;
    orvctrl::Debug(1, "SNMP community '%s' removed", ACommunity.c_str());
  }
  return 0;
}

int TSnmp::TUsers::Remove(TSubscriber ASession, const std::string& AName,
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
  if (Unsubscribed(user)) {
    Unlink(user);
    delete user;
    orvctrl::Debug(1, "SNMP user '%s@%s' removed", AName.c_str(), AMAC.c_str());
  }
  return 0;
}

int TSnmp::TUsers::Remove(TSubscriber ASession) {
  ORV_EVENT_THREAD_ONLY();
  TRemoval removal(ASession);
  Remove(removal, std::chrono::steady_clock::time_point::max());
  return 0;
}

bool TSnmp::TUsers::Remove(TRemoval& ARemoval, std::chrono::steady_clock::time_point ADeadline) {
  ORV_EVENT_THREAD_ONLY();
  // The clock is read once every few entries.
  size_t steps = 0;
  const auto due = [&] { return ++steps % 32 == 0 && std::chrono::steady_clock::now() >= ADeadline; };
  if (!ARemoval.Started) {
    ARemoval.Started = true;
    for (TUser* user : *this)
      if (Stands(user, ARemoval.Who)) ARemoval.Entries.push_back(user);
  }
  const char* url = Url(ARemoval.Who);
  for (; ARemoval.Dropped < ARemoval.Entries.size(); ++ARemoval.Dropped) {
    if (due()) return false;
    TUser* user = ARemoval.Entries[ARemoval.Dropped];
    if (!DropSession(user, ARemoval.Who)) continue;
    if (user->Version == 3)
      orvctrl::Debug(1, "OrvCTRL session '%s' removed from SNMP user '%s@%s'", url,
                     user->Name.c_str(), user->MAC.c_str());
    else
      orvctrl::Debug(1, "OrvCTRL session '%s' removed from SNMP community '%s'", url,
                     user->Name.c_str());
    if (Unsubscribed(user))
      ARemoval.Emptied.push_back(user->Version == 3 ? EntryKey(user->Name, user->MAC)
                                                    : EntryKey(user->Name));
  }
  // By key: between parts another change may have taken an emptied entry.
  for (; ARemoval.Deleted < ARemoval.Emptied.size(); ++ARemoval.Deleted) {
    if (due()) return false;
    TUser* user = Entry(ARemoval.Emptied[ARemoval.Deleted]);
    if (!user || !Unsubscribed(user)) continue;
    Unlink(user);
    if (user->Version == 3)
      orvctrl::Debug(1, "SNMP user '%s@%s' removed", user->Name.c_str(), user->MAC.c_str());
    else
      orvctrl::Debug(1, "SNMP community '%s' removed", user->Name.c_str());
    delete user;
  }
  if (ARemoval.Who.StandIn()) FStandIns.erase(ARemoval.Who.StandIn());
  return true;
}
