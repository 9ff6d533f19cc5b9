// The trap engine: the SNMP library's life in the process, the two UDP trap
// receivers, the MIB trap catalogue, the subscriptions and the client commands.
//
// Its operations are spread over files named after what they do:
//   SnmpCatalogue.cpp  TOID constants, TModule, TModules (the catalogue)
//   SnmpVMib.cpp       AddMIB, AddVMIB (catalogue commands)
//   SnmpUsm.cpp        ovsnmp_* (SNMPv3 users and their keys), see SnmpUsm.h
//   SnmpUsers.cpp      TUser, TUsers (subscriptions)
//   SnmpDiag.cpp       PrintParseWarning, Dump, TModule::ParseAddr
//   SnmpEngine.cpp     constructor, destructor, receivers, library hooks
//   SnmpRouting.cpp    SnmpInputHandler, Parse
//   SnmpFit.cpp        FitOneFrame (a decoded trap cut to one frame), see SnmpFit.h
//   SnmpRendering.cpp  TModule::Parse, TModule::ParseVar
//   SnmpCommands.cpp   CommandProcess, options, subscription commands
//
// Everything runs on the event thread, except construction, the first Start
// and destruction, which run on the main thread while the loop is not running.
#ifndef ORV_SERVER_SNMP_H
#define ORV_SERVER_SNMP_H

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <list>
#include <string>
#include <utility>
#include <vector>

struct event;
struct event_base;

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

  // The catalogue: modules in order of creation, owned.
  class TModules : public std::list<TModule*> {
   public:
    // The start catalogue: the generic traps and the enterprise subtree only.
    explicit TModules(tree* ATree);
    ~TModules();

    // Largest MIB file LoadMIB hands to the library; larger ones are refused.
    static size_t MaxMibFileSize;  // 16 MiB

    bool LoadMIB(const std::string& APath);
    void LoadModulesFromMibTree(tree* ATree);
    TModule* LoadTrapFromMibTree(tree* ATree, const std::string& AName, const TOID& AModOID);

    TModule* GetModuleByPrefix(const oid* AOID, size_t AOIDLen, size_t APrefixLen);
    TModule* GetModuleByPrefix(const TOID& AOID, size_t APrefixLen) {
      return GetModuleByPrefix(AOID.data(), AOID.size(), APrefixLen);
    }
    std::list<std::pair<TModule*, TOID>> GetModulesByPrefix(const oid* AOID, size_t AOIDLen,
                                                            size_t APrefixLen);
    std::list<std::pair<TModule*, TOID>> GetModulesByPrefix(const TOID& AOID, size_t APrefixLen) {
      return GetModulesByPrefix(AOID.data(), AOID.size(), APrefixLen);
    }

    bool IfExistsMIB(const std::string& AMIBName);
    tree* FindMibTreeByMIB(tree* ATree, const std::string& AMIBName);

   private:
    tree* FindMibTreeByOID(tree* ATree, const TOID& AOID, size_t ADepth);
  };

  // One subscription entry: an SNMPv1 community (Version 1) or an SNMPv3 user
  // (Version 3) with the control sessions subscribed to it.
  class TUser {
   public:
    TUser(orvctrl::TSession* ASession, int AVersion, const std::string& AName,
          const std::string& AMAC, int AAuthType, const std::string& AAuthPass, int APrivType,
          const std::string& APrivPass);
    virtual ~TUser();

    int Version;
    std::string Name;
    std::string MAC;
    int AuthType;
    std::string AuthPass;
    int PrivType;
    std::string PrivPass;
    usmUser* UsmUser;                         // the library user; null for a community
    std::list<orvctrl::TSession*> Sessions;  // in order of subscription, not owned
  };

  // The subscription list; owns its entries.
  class TUsers : public std::list<TUser*> {
   public:
    virtual ~TUsers();

    TUser* GetUser(const std::string& ACommunity);
    TUser* GetUser(const std::string& AName, const std::string& AMAC);
    TUser* GetUser(usmUser* AUsmUser);

    int Add(orvctrl::TSession* ASession, const std::string& ACommunity);
    int Add(orvctrl::TSession* ASession, const std::string& AName, const std::string& AMAC,
            int AAuthType, const std::string& AAuthPass, int APrivType,
            const std::string& APrivPass);

    int Remove(orvctrl::TSession* ASession, const std::string& ACommunity);
    int Remove(orvctrl::TSession* ASession, const std::string& AName, const std::string& AMAC);
    int Remove(orvctrl::TSession* ASession);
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

 private:
  friend struct TSnmpProbe;  // tests reach the engine's internals through it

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
  void SnmpInputHandler(int AOp, snmp_session* ASnmpSess, int AReqId, snmp_pdu* APdu,
                        TReceiver* AReceiver);
  static int PostParseCallback(snmp_session* ASnmpSess, snmp_pdu* APdu, int ANumber);
  int PostParseHandler(snmp_session* ASnmpSess, snmp_pdu* APdu, int number,
                       TReceiver* AReceiver);
  bool Parse(orvsnmp::TCommand* ACmd, snmp_session* ASnmpSess, snmp_pdu* APdu,
             TReceiver* AReceiver);
  void Dump(snmp_session* ASnmpSess, snmp_pdu* APdu, TReceiver* AReceiver);
  void PrintParseWarning(snmp_session* ASnmpSess, snmp_pdu* APdu, TReceiver* AReceiver,
                         int AErr, const std::string& AErrStr);

  event_base* FBase;
  TReceiver FReceivers[2];
  TModules* FModules;
};

#endif
