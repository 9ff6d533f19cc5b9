// The trap engine: the SNMP library's life in the process, the two UDP trap
// receivers, the MIB trap catalogue, the subscriptions and the client commands.
//
// Its operations are spread over files named after what they do:
//   SnmpCatalogue.cpp  TOID constants, TModule, TModules (the catalogue)
//   SnmpVMib.cpp       AddMIB, AddVMIB (catalogue commands)
//   SnmpMibCheck.cpp   TMibChecks (command 10's files checked in a process of their own), see SnmpMibCheck.h
//   SnmpMibFile.cpp    TMibFile (the library started and a MIB file read, shared with the checker)
//   SnmpUsm.cpp        ovsnmp_* (SNMPv3 users and their keys), see SnmpUsm.h
//   SnmpUsers.cpp      TUser, TUsers (subscriptions, their index, stand-ins of ended sessions)
//   SnmpUserQueue.cpp  TUserQueue (subscription changes in order per session and
//                      entry, backpressure), see SnmpUserQueue.h
//   SnmpKeys.cpp       TKeys (pass-phrase keys by a pool of workers), see SnmpKeys.h
//   SnmpDiag.cpp       PrintParseWarning, Dump, TModule::ParseAddr
//   SnmpEngine.cpp     constructor, destructor, receivers, library hooks
//   SnmpRouting.cpp    SnmpInputHandler, Parse and their steps (the road of a trap)
//   SnmpFit.cpp        FitOneFrame (a decoded trap cut to one frame), see SnmpFit.h
//   SnmpRendering.cpp  TModule::Parse, TModule::ParseVar
//   SnmpPrinting.h     TPrinting (the library's printing into a growable buffer)
//   SnmpCommands.cpp   CommandProcess, options, subscription commands
//
// Everything runs on the event thread, except construction, the first Start
// and destruction, which run on the main thread while the loop is not running,
// and the hash of new users' pass phrases, which runs on a pool of worker
// threads (SnmpKeys.h) and touches nothing of the library's tables. A
// client's MIB file is read first by the MIB checker, a program the event
// thread starts for it (SnmpMibCheck.h). docs/THREADS.md lists every thread
// of the process, what each may touch, the locks and the stop order.
#pragma once

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <algorithm>
#include <chrono>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

struct event;
struct event_base;
struct TOvsnmpKus;
class TUserQueue;
class TMibChecks;

namespace orvctrl {
class TCustom;
class TSession;
}  // namespace orvctrl

namespace orvsnmp {
class TCommand;
class TTrap;
}  // namespace orvsnmp

class TSnmp {
 public:
  class TModules;
  struct TReceiver;

  // An object identifier: the library's sub-identifiers, handed to its OID
  // functions as array and count. Text form ".1.3.6"; the empty OID is ".".
  class TOID : public std::vector<oid> {
   public:
    TOID() {}
    // Read from text: pieces between dots (empty ones skipped), each as atol.
    explicit TOID(const std::string& AOID);
    // The full OID of a MIB tree node, root first.
    explicit TOID(const tree* ATree);
    TOID(const oid* AOID, size_t AOIDLen) : std::vector<oid>(AOID, AOID + AOIDLen) {}

    std::string ToString() const { return ToString(*this); }
    static std::string ToString(const TOID& AOID);
    static std::string ToString(const oid* AOID, size_t AOIDLen);

    // Common-prefix length: -1 when either is empty, else the count of equal
    // leading sub-identifiers.
    int FindPrefix(const oid* AOID, size_t AOIDLen) const;
    static int FindPrefix(TOID& AThis, const oid* AOID, size_t AOIDLen) {
      return AThis.FindPrefix(AOID, AOIDLen);
    }

    // Library order: -1, 0 or 1; a proper leading part sorts first.
    int Compare(const oid* AOID, size_t AOIDLen) const;
    int Compare(TOID& AOID) const { return Compare(AOID.data(), AOID.size()); }
    static int Compare(TOID& AThis, const oid* AOID, size_t AOIDLen) {
      return AThis.Compare(AOID, AOIDLen);
    }

    static TOID orvane;       // .1.3.6.1.4.1.40913, the maker's enterprise subtree
    static TOID snmpTrapOID;  // .1.3.6.1.6.3.1.1.4.1.0, the notification's trap OID varbind
    static TOID snmpTraps;    // .1.3.6.1.6.3.1.1.5, the generic traps' subtree
  };

  // One trap definition of the catalogue.
  class TTrap {
   public:
    TTrap(const std::string& AName, const TOID& AOID) : Name(AName), OID(AOID) {}
    std::string Name;  // MIB label, or the client's name for a virtual trap
    TOID OID;          // full OID as the catalogue records it
  };

  // One catalogue module: the traps below one parent OID, in order of adding.
  class TModule : public std::list<TTrap> {
   public:
    TModule(TModules* AOwner, const std::string& AMIBName, const std::string& AOID);

    TOID OID;             // the parent OID of the module's traps
    std::string MIBName;  // MIB module name; virtual modules end with "-VMIB"

    // Renders a received trap into ATrap when this module holds a trap with
    // exactly ATrapOID; false and ATrap untouched otherwise.
    bool Parse(orvsnmp::TTrap* ATrap, snmp_session* ASnmpSess, snmp_pdu* APdu,
               TReceiver* AReceiver, TOID* ATrapOID);
    // Appends the value element of one variable binding.
    void ParseVar(orvsnmp::TTrap* ATrap, snmp_pdu* APdu, variable_list* AVar);
    // The sender's address text and UDP port of a received message.
    static bool ParseAddr(std::string& AIP, int& APort, snmp_pdu* APdu, TReceiver* AReceiver);

   protected:
    TModules* Owner;  // the catalogue that holds the module
  };

  // Catalogue modules, each paired with the trap OID it is asked for.
  typedef std::list<std::pair<TModule*, TOID>> TCandidates;

  // The catalogue: modules in order of creation, owned. Modules are only
  // ever appended; an index by OID beside the list answers the prefix
  // lookups of trap routing without a walk over every module.
  class TModules : public std::list<TModule*> {
   public:
    // The start catalogue: the generic traps and the enterprise subtree only.
    explicit TModules(tree* ATree);
    ~TModules();

    // Largest MIB file LoadMIB hands to the library; larger ones are refused.
    static size_t MaxMibFileSize;  // 16 MiB

    // Reads a client's MIB file into the library and catalogues its traps;
    // false once the reason (no such file, not a MIB module, loaded already) is logged.
    bool LoadMIB(const std::string& APath);
    // The same for the file held by AFd (O_PATH will do), the lines naming APath.
    bool LoadMIB(const std::string& APath, int AFd);
    // Opens a client's MIB file with O_PATH, no read, and checks it as
    // CheckMibFile does: its descriptor, or -1 once the refusal is logged.
    static int HoldMibFile(const std::string& APath);
    // Refuses, with a line naming APath, what the library must not read: a
    // file that is not a regular one, of size 0 or above MaxMibFileSize.
    static bool CheckMibFile(const std::string& APath, int AFd);
    // Catalogues every trap definition below ATree, one log line per module that grew.
    void LoadModulesFromMibTree(tree* ATree);
    // Adds one trap to the module of AModOID (made, named AName, when there is none).
    TModule* LoadTrapFromMibTree(tree* ATree, const std::string& AName, const TOID& AModOID);

    // The first module that satisfies the prefix rule of GetModulesByPrefix, or null.
    TModule* GetModuleByPrefix(const oid* AOID, size_t AOIDLen, size_t APrefixLen);
    // The same for a TOID.
    TModule* GetModuleByPrefix(const TOID& AOID, size_t APrefixLen) {
      return GetModuleByPrefix(AOID.data(), AOID.size(), APrefixLen);
    }
    // Every module that shares exactly APrefixLen leading sub-identifiers with
    // AOID (for 0: whose whole OID leads AOID), in catalogue order, each with a
    // copy of AOID. One pass over the catalogue.
    TCandidates GetModulesByPrefix(const oid* AOID, size_t AOIDLen, size_t APrefixLen);
    // The same for a TOID.
    TCandidates GetModulesByPrefix(const TOID& AOID, size_t APrefixLen) {
      return GetModulesByPrefix(AOID.data(), AOID.size(), APrefixLen);
    }

    // Appends a module (owned from now on) to the catalogue and its index.
    void Append(TModule* AModule);

    // Whether a module of that MIB module name (exact bytes) is catalogued.
    bool IfExistsMIB(const std::string& AMIBName);
    // The first node at or below ATree (depth first) that AMIBName defines, or null.
    tree* FindMibTreeByMIB(tree* ATree, const std::string& AMIBName);

   private:
    // The node of AOID below ATree, matched from sub-identifier ADepth on, or null.
    tree* FindMibTreeByOID(tree* ATree, const TOID& AOID, size_t ADepth);

    // A module's place in the catalogue (0 first) and the module.
    typedef std::pair<size_t, TModule*> TPlace;
    // The modules that satisfy the prefix rule, in catalogue order; the
    // index answers APrefixLen 0 and AOIDLen, a walk any other length.
    std::vector<TPlace> Matching(const oid* AOID, size_t AOIDLen, size_t APrefixLen);
    // Indexes the modules appended since the last call (push_back included).
    void CatchUp();

    // Sub-identifiers in the library's order (a leading part sorts first),
    // for TOIDs and for (array, count) views alike.
    struct TOidLess {
      typedef void is_transparent;
      struct TSpan {
        const oid* P;
        size_t N;
      };
      static TSpan Of(const TOID& A) { return {A.data(), A.size()}; }
      static TSpan Of(const TSpan& A) { return A; }
      template <class A, class B>
      bool operator()(const A& AL, const B& AR) const {
        const TSpan l = Of(AL), r = Of(AR);
        return std::lexicographical_compare(l.P, l.P + l.N, r.P, r.P + r.N);
      }
    };
    std::multimap<TOID, TPlace, TOidLess> FByOID;  // every module by its OID
    size_t FIndexed = 0;                            // modules of the list in FByOID
  };

  // The place of a control session that has ended while changes of its own
  // subscriptions still waited (SnmpUserQueue.h): it keeps the session's URL
  // for the log lines of those changes and receives no trap. TUsers owns it
  // from Retire to the Remove of it.
  struct TStandIn {
    explicit TStandIn(const std::string& AUrl) : Url(AUrl) {}
    const std::string Url;
  };

  // Who a subscription is for: a control session, or the stand-in of one.
  class TSubscriber {
   public:
    TSubscriber(orvctrl::TSession* ASession) : FSession(ASession) {}
    TSubscriber(TStandIn* AStandIn) : FStandIn(AStandIn) {}
    orvctrl::TSession* Session() const { return FSession; }  // null for a stand-in
    TStandIn* StandIn() const { return FStandIn; }            // null for a session
    // One value per subscriber, for maps.
    const void* Id() const {
      return FSession ? static_cast<const void*>(FSession) : static_cast<const void*>(FStandIn);
    }

   private:
    orvctrl::TSession* FSession = nullptr;
    TStandIn* FStandIn = nullptr;
  };

  // One subscription entry: an SNMPv1 community (Version 1) or an SNMPv3 user
  // (Version 3) with the control sessions subscribed to it.
  class TUser {
   public:
    TUser(TSubscriber ASession, int AVersion, const std::string& AName, const std::string& AMAC,
          int AAuthType, const std::string& AAuthPass, int APrivType,
          const std::string& APrivPass);
    virtual ~TUser();

    int Version;           // 1 community, 3 SNMPv3 user
    std::string Name;      // the community or the user name (any bytes)
    std::string MAC;       // the agent's MAC text as the client gave it; empty for a community
    int AuthType;          // authentication protocol code (SnmpUsm.h)
    std::string AuthPass;  // pass phrase, wiped when the entry goes
    int PrivType;          // privacy protocol code (SnmpUsm.h)
    std::string PrivPass;  // pass phrase, wiped when the entry goes
    usmUser* UsmUser;                         // the library user; null for a community
    std::list<orvctrl::TSession*> Sessions;  // in order of subscription, not owned
    // Stand-ins of ended sessions, until the changes that wait for them have
    // run; an entry held only by stand-ins takes no trap.
    std::list<TStandIn*> StandIns;
  };

  // The subscription list; owns its entries. Beside the list it keeps an
  // index of every entry by community, by user name and engine ID, and by
  // library user, so finding a trap's entry costs the same however many
  // there are; the list keeps the order of creation. Every entry has a
  // session or a stand-in. (An SNMPv3 trap still costs more with every
  // user: the library walks its own list of users to authenticate it.)
  class TUsers : public std::list<TUser*> {
   public:
    TUsers();
    virtual ~TUsers();  // deletes the entries, and with them their library users

    // The community entry of exactly these bytes, or null.
    TUser* GetUser(const std::string& ACommunity);
    // The SNMPv3 entry of the name and the engine ID of the MAC text (any
    // spelling of one MAC), or of the very MAC text when it is no MAC; or null.
    TUser* GetUser(const std::string& AName, const std::string& AMAC);
    // The SNMPv3 entry of the name and these engine ID bytes, or null: what
    // the library's own lookup finds, from the index instead of a walk over
    // every user.
    TUser* GetUser(const std::string& AName, const u_char* AEngineID, size_t AEngineIDLen);
    // The SNMPv3 entry that holds this library user; null for null.
    TUser* GetUser(usmUser* AUsmUser);

    // One text per entry, the same for every spelling that GetUser takes
    // as one entry: a community's, or an SNMPv3 user's by name and MAC.
    static std::string EntryKey(const std::string& ACommunity);
    static std::string EntryKey(const std::string& AName, const std::string& AMAC);

    // Subscribes the session to the community, making its entry when new; 0.
    int Add(TSubscriber ASession, const std::string& ACommunity);
    // Subscribes the session to the SNMPv3 user, making the entry and its
    // library user when new: 0; -2 when the entry exists with other
    // protocols or pass phrases; -1 when the library user cannot be made.
    // AKus: the pass phrases' keys derived beforehand, or null.
    int Add(TSubscriber ASession, const std::string& AName, const std::string& AMAC,
            int AAuthType, const std::string& AAuthPass, int APrivType,
            const std::string& APrivPass, const TOvsnmpKus* AKus = nullptr);

    // Unsubscribes the session from the community (every time it is listed),
    // deleting the entry left without sessions: 0; -1 when there is no entry.
    int Remove(TSubscriber ASession, const std::string& ACommunity);
    // The same for an SNMPv3 user.
    int Remove(TSubscriber ASession, const std::string& AName, const std::string& AMAC);
    // Unsubscribes the session from every entry (its end); 0. A stand-in is
    // deleted afterwards.
    int Remove(TSubscriber ASession);

    // That removal in parts, for a session of thousands of entries: each
    // Remove of it goes on where the last one stopped, until ADeadline, and
    // is true once all is done; the lines, and their order, are those of
    // the removal at once. The subscriber may be retired between parts.
    class TRemoval {
     public:
      explicit TRemoval(TSubscriber AWho) : Who(AWho) {}
      TSubscriber Who;

     private:
      friend class TUsers;
      bool Started = false;
      std::vector<TUser*> Entries;       // where Who stood when it began
      size_t Dropped = 0;                // of them, left
      std::vector<std::string> Emptied;  // EntryKey of those left without sessions
      size_t Deleted = 0;                // of them, deleted (when still empty)
    };
    bool Remove(TRemoval& ARemoval, std::chrono::steady_clock::time_point ADeadline);

    // Puts a new stand-in in every place of a session that ends while changes
    // of its subscriptions still wait, and returns it.
    TStandIn* Retire(orvctrl::TSession* ASession);

   private:
    void Link(TUser* AUser);    // appends the entry to the list and the index
    void Unlink(TUser* AUser);  // takes it out of both
    TUser* Entry(const std::string& AEntryKey);  // by EntryKey; null when none

    std::unordered_map<std::string, TUser*> FCommunities;  // by the community's bytes
    std::unordered_map<std::string, TUser*> FNamed;        // by UserKey of name and MAC
    std::unordered_map<const usmUser*, TUser*> FUsm;       // by library user
    std::unordered_map<const TUser*, iterator> FPlaces;    // each entry's place in the list
    std::unordered_map<const TStandIn*, std::unique_ptr<TStandIn>> FStandIns;
  };

  // One UDP trap receiver; handed to every library hook with each trap.
  struct TReceiver {
    TSnmp* Owner;
    int ListenPort;                 // 162 unless a positive port was given to Start
    event* RcvTrapEvent;            // not null exactly while the receiver runs
    netsnmp_transport* Transport;   // opened by Start
    snmp_session* SnmpSess;         // opened by Start on Transport
  };

  explicit TSnmp(event_base* ABase);
  ~TSnmp();

  void CommandProcess(orvctrl::TCustom* ASender, orvsnmp::TCommand* ACommand,
                      orvctrl::TSession* ASession);

  int Start(int AListenPort);  // receiver 0 on "0.0.0.0", receiver 1 on "::"; always 0
  void Stop();
  int Start(TReceiver* AReceiver, const std::string& AListenAddr, int AListenPort);
  void Stop(TReceiver* AReceiver);

  TUsers Users;  // destroyed last

  // Subscription changes in arrival order (commands 5 and 7, session ends);
  // new SNMPv3 users wait there for their keys.
  TUserQueue& UserQueue() { return *FUserQueue; }
  // Command 10's files, each checked by the MIB checker before it is loaded.
  TMibChecks& MibChecks() { return *FMibChecks; }

  // Set by a process that ends right after the engine: the destructor then
  // saves the library's persistent file but leaves its MIB tree, whose
  // unload costs the square of its nodes, to the end of the process.
  bool QuickShutdown = false;

  // Codes of the ignored-trap warning (PrintParseWarning). An SNMPv3 message
  // that the library could not parse is warned with the library's own
  // (negative) error number instead.
  enum TIgnoreCode {
    IGNORE_PARSED_VERSION = -1001,  // post-parse hook: neither SNMPv1 nor SNMPv3 (SNMPv2c)
    IGNORE_COMMUNITY = -1002,       // SNMPv1: neither "*" nor the trap's community registered
                                    // (or held only by the stand-ins of ended sessions)
    IGNORE_VERSION = -1003,         // routing: neither SNMPv1 nor SNMPv3
    IGNORE_ENTERPRISE = -1004,      // SNMPv1 specific trap: no module at or below the enterprise
    IGNORE_GENERIC = -1005,         // SNMPv1 generic trap: no module at or below snmpTraps
    IGNORE_TRAP_TYPE = -1006,       // SNMPv1: trap type 7 or above
    IGNORE_TRAP_OID = -1007,        // SNMPv3: no module whose OID leads the trap OID
    IGNORE_MODULE_TRAP = -1008,     // one candidate module lacks the trap: its element only
    IGNORE_SECURITY_LEVEL = -1009,  // SNMPv3: below the level of the user's keys
    IGNORE_PDU_TYPE = -1010,        // SNMPv1 or SNMPv3 message that is no trap PDU
    IGNORE_USER = -1011,            // SNMPv3: the user's entry has only ended sessions' stand-ins
  };

 private:
  friend struct TSnmpProbe;  // tests reach the internals through it

  void AddUsers(orvsnmp::TCommand* ACommand, orvctrl::TSession* ASession);
  void RemoveUsers(orvsnmp::TCommand* ACommand, orvctrl::TSession* ASession);
  void GetOptions(orvsnmp::TCommand* ACommand, orvctrl::TSession* ASession);
  void SetOptions(orvsnmp::TCommand* ACommand, orvctrl::TSession* ASession);
  void AddVMIB(orvsnmp::TCommand* ACommand, orvctrl::TSession* ASession);
  void AddMIB(orvsnmp::TCommand* ACommand, orvctrl::TSession* ASession);

  static void RcvTrapCallback(int fd, short event, void* arg);
  void RcvTrapHandler(int fd, short event);
  static int SnmpInputCallback(int AOp, snmp_session* ASnmpSess, int AReqId, snmp_pdu* APdu,
                               void* AMagic);
  static int PostParseCallback(snmp_session* ASnmpSess, snmp_pdu* APdu, int ANumber);
  int PostParseHandler(snmp_session* ASnmpSess, snmp_pdu* APdu, int number,
                       TReceiver* AReceiver);

  // The road of a trap (SnmpRouting.cpp), step by step. A step that drops
  // the trap has logged why; a null or empty result means dropped.
  //
  // The whole road of one parsed message: checks, entry, decoding, sending.
  void SnmpInputHandler(int AOp, snmp_session* ASnmpSess, int AReqId, snmp_pdu* APdu,
                        TReceiver* AReceiver);
  // No library error on the session, and a trap PDU when SNMPv1 or SNMPv3.
  bool CheckMessage(snmp_session* ASnmpSess, snmp_pdu* APdu, TReceiver* AReceiver);
  // The subscription entry by version: CommunityEntry, UserEntry, else none.
  TUser* FindEntry(snmp_session* ASnmpSess, snmp_pdu* APdu, TReceiver* AReceiver);
  // SNMPv1: the entry "*" when there is one, else that of the trap's community.
  TUser* CommunityEntry(snmp_session* ASnmpSess, snmp_pdu* APdu, TReceiver* AReceiver);
  // SNMPv3: the entry of the message's USM user, if the message has the user's level.
  TUser* UserEntry(snmp_session* ASnmpSess, snmp_pdu* APdu, TReceiver* AReceiver);
  // Fills ACmd with one element per candidate module that knows the trap.
  bool Parse(orvsnmp::TCommand* ACmd, snmp_session* ASnmpSess, snmp_pdu* APdu,
             TReceiver* AReceiver);
  // SNMPv1 specific trap: the modules at or below the enterprise, each asked
  // for its own OID followed by the specific trap number.
  TCandidates EnterpriseCandidates(const TOID& AEnterprise, snmp_session* ASnmpSess,
                                   snmp_pdu* APdu, TReceiver* AReceiver);
  // SNMPv1 generic trap: the modules at or below snmpTraps, each asked for
  // its own OID followed by the generic trap number plus one.
  TCandidates GenericCandidates(snmp_session* ASnmpSess, snmp_pdu* APdu, TReceiver* AReceiver);
  // SNMPv3: the modules whose OID leads the snmpTrapOID.0 value, each asked
  // for that value; none, without a word, when no such binding is there.
  TCandidates NotificationCandidates(snmp_session* ASnmpSess, snmp_pdu* APdu,
                                     TReceiver* AReceiver);
  // One element per candidate, taken out again where the module lacks the
  // trap; true when one stays. AEnterprise is null for SNMPv3.
  bool AddElements(orvsnmp::TCommand* ACmd, TCandidates& ACandidates, const TOID* AEnterprise,
                   snmp_session* ASnmpSess, snmp_pdu* APdu, TReceiver* AReceiver);

  // The debug dump of a message (only while the debug switch is on).
  void Dump(snmp_session* ASnmpSess, snmp_pdu* APdu, TReceiver* AReceiver);
  // Dump, then "WARNING: Ignore recieved SNMPv%d trap [%d]: %s" (TIgnoreCode).
  void PrintParseWarning(snmp_session* ASnmpSess, snmp_pdu* APdu, TReceiver* AReceiver,
                         int AErr, const std::string& AErrStr);

  event_base* FBase;
  TReceiver FReceivers[2];
  TModules* FModules;
  TUserQueue* FUserQueue;  // owned; deleted first
  TMibChecks* FMibChecks;  // owned; deleted first, with its checkers
};
