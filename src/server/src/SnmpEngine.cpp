// The trap engine's life: the SNMP library, the two UDP receivers and the
// library hooks that hand every parsed message to the routing.
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/library/large_fd_set.h>
#include <event2/event.h>
#include <event2/util.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>

#include "Snmp.h"
#include "SnmpMibCheck.h"
#include "SnmpMibFile.h"
#include "SnmpUserQueue.h"
#include "orvctrl/Daemon/Daemon.h"
#include "orvctrl/Debug.h"
#include "orvctrl/Utils.h"

using orvctrl::Debug;

namespace {

const int kDefaultTrapPort = 162;
const int kKeptHeap = 32 << 20;  // freed memory kept for reuse
const int kHeapBlock = 4 << 20;  // blocks below this come from the reused heap
const long kReadTimeoutSec = 1000;
// Datagrams one read event takes from its socket at most: a burst is routed
// in one callback, so what it writes to a session leaves in one send, and a
// busy receiver still lets the clients in between.
const int kDatagramsPerEvent = 16;

// The library's transport text for a listening address: an IPv6 address
// goes through the library's IPv6 UDP domain in brackets, as the plain
// "addr:port" form does not read ":::162" as the IPv6 any address.
std::string TransportSpec(const std::string& AListenAddr, int APort) {
  if (AListenAddr.find(':') != std::string::npos)
    return "udp6:[" + AListenAddr + "]:" + std::to_string(APort);
  return AListenAddr + ":" + std::to_string(APort);
}

// Closes what Start opened of a receiver: its socket, then the library
// session, which releases the transport.
void CloseReceiver(TSnmp::TReceiver* AReceiver) {
  if (AReceiver->Transport->sock >= 0) {
    close(AReceiver->Transport->sock);
    AReceiver->Transport->sock = -1;  // the library's close must not close it again
  }
  snmp_close(AReceiver->SnmpSess);  // releases the transport too
  AReceiver->SnmpSess = nullptr;
  AReceiver->Transport = nullptr;
}

// Tells the service manager how many of the receivers run.
void ReportReceivers(const TSnmp::TReceiver* AReceivers, int ACount) {
  int running = 0;
  for (int i = 0; i < ACount; ++i) running += AReceivers[i].RcvTrapEvent != nullptr;
  orvctrl::SetStatusDetail(orvctrl::SPRINTF("%d of %d trap receivers", running, ACount));
}

// The receivers' transports send nothing: the library would answer a
// request or an inform that fails its security checks with a report (and
// an engine ID probe with a response); a trap sender needs no answer.
int SendNothing(netsnmp_transport*, const void*, int ALength, void**, int*) { return ALength; }

// The USM counters that an SNMPv3 message failing its security checks
// raises, each with the library's code for that failure.
const struct {
  int Stat;
  int Code;
} kUsmFailures[] = {
    {STAT_USMSTATSUNKNOWNUSERNAMES, SNMPERR_USM_UNKNOWNSECURITYNAME},
    {STAT_USMSTATSUNKNOWNENGINEIDS, SNMPERR_USM_UNKNOWNENGINEID},
    {STAT_USMSTATSWRONGDIGESTS, SNMPERR_USM_AUTHENTICATIONFAILURE},
    {STAT_USMSTATSDECRYPTIONERRORS, SNMPERR_USM_DECRYPTIONERROR},
    {STAT_USMSTATSNOTINTIMEWINDOWS, SNMPERR_USM_NOTINTIMEWINDOW},
    {STAT_USMSTATSUNSUPPORTEDSECLEVELS, SNMPERR_USM_UNSUPPORTEDSECURITYLEVEL},
};
const size_t kUsmFailureCount = sizeof(kUsmFailures) / sizeof(kUsmFailures[0]);
// The counters before the datagram that is read now.
u_int g_UsmBefore[kUsmFailureCount];

// Forgets what the library keeps of earlier datagrams before the next one is
// read: its error detail, which stays until it is read (a failed receive
// leaves one), and the USM counters as they stand, so that this datagram's
// failure is named by the counter it raises.
void ForgetEarlierFailures() {
  snmp_api_errstring(SNMPERR_SUCCESS);  // reading the detail drops it
  for (size_t i = 0; i < kUsmFailureCount; ++i)
    g_UsmBefore[i] = snmp_get_statistic(kUsmFailures[i].Stat);
}

// The library's text for the code of a datagram that failed to parse, with
// the USM failure the datagram raised in brackets; without one, with the
// detail the library gave while parsing it, if any.
std::string FailureText(int ACode) {
  for (size_t i = 0; i < kUsmFailureCount; ++i) {
    if (snmp_get_statistic(kUsmFailures[i].Stat) == g_UsmBefore[i]) continue;
    snmp_api_errstring(SNMPERR_SUCCESS);  // a detail of the parse names no failure
    const std::string text = snmp_api_errstring(ACode);  // one buffer for every text
    return text + " (" + snmp_api_errstring(kUsmFailures[i].Code) + ")";
  }
  return snmp_api_errstring(ACode);
}

}  // namespace

TSnmp::TSnmp(event_base* ABase)
    : FBase(ABase), FModules(nullptr), FUserQueue(nullptr), FMibChecks(nullptr) {
  // A datagram of thousands of bindings is decoded into some megabytes of
  // JSON nodes and text. Freed memory stays with the process for the next
  // one, as the system's fresh pages would cost more than the decoding. The
  // process's one heap policy: nothing trims the heap behind it.
  mallopt(M_TRIM_THRESHOLD, kKeptHeap);
  mallopt(M_MMAP_THRESHOLD, kHeapBlock);
  for (TReceiver& r : FReceivers) r = TReceiver{this, kDefaultTrapPort, nullptr, nullptr, nullptr};
  FUserQueue = new TUserQueue(Users, ABase);  // first: it may throw
  FModules = new TModules(TMibFile::StartLibrary(orvctrl::WorkingDir));
  FMibChecks = new TMibChecks(ABase, *FModules);
}

TSnmp::~TSnmp() {
  delete FMibChecks;  // checkers are killed; the files they checked are not loaded
  FMibChecks = nullptr;
  delete FUserQueue;  // what still waits is dropped; the key worker stops
  FUserQueue = nullptr;
  Stop();
  delete FModules;
  FModules = nullptr;
  if (QuickShutdown) {
    // The first steps of the library's shut-down: its persistent file is
    // written and its own shut-down hooks run (the SNMPv3 users released).
    // The unload of every MIB that would follow costs the square of the
    // nodes (over a minute after large client MIB files), and the process
    // ends now anyway.
    snmp_store("orvtrap");
    snmp_call_callbacks(SNMP_CALLBACK_LIBRARY, SNMP_CALLBACK_SHUTDOWN, nullptr);
  } else {
    snmp_shutdown("orvtrap");
  }
  // Users goes last, with the members.
}

int TSnmp::Start(int AListenPort) {
  Start(&FReceivers[0], "0.0.0.0", AListenPort);
  Start(&FReceivers[1], "::", AListenPort);
  ReportReceivers(FReceivers, 2);
  return 0;
}

void TSnmp::Stop() {
  Stop(&FReceivers[0]);
  Stop(&FReceivers[1]);
  ReportReceivers(FReceivers, 2);
}

int TSnmp::Start(TReceiver* AReceiver, const std::string& AListenAddr, int AListenPort) {
  const int n = static_cast<int>(AReceiver - FReceivers);
  if (AReceiver->RcvTrapEvent) {
    Debug(4, "WARNING: SNMP trap receiver#%d is already running", n);
    return 0;
  }
  if (AListenPort > 0) AReceiver->ListenPort = AListenPort;

  char spec[100];
  snprintf(spec, sizeof(spec), "%s:%i", AListenAddr.c_str(), AReceiver->ListenPort);
  Debug(1, "Starting SNMP trap receiver#%d... %s", n, spec);

  AReceiver->Transport = netsnmp_transport_open_server(
      "snmptrap", TransportSpec(AListenAddr, AReceiver->ListenPort).c_str());
  if (!AReceiver->Transport) {
    Debug(2, "ERROR: Net-SNMP transport could not open (No permitions or UDP port %d is in use)",
          AReceiver->ListenPort);
    return -1;
  }
  // A read event reads until the socket has nothing more: that read must not block.
  evutil_make_socket_nonblocking(AReceiver->Transport->sock);
  AReceiver->Transport->f_send = SendNothing;

  snmp_session tmpl;
  snmp_sess_init(&tmpl);
  tmpl.version = SNMP_DEFAULT_VERSION;
  tmpl.retries = SNMP_DEFAULT_RETRIES;
  tmpl.timeout = SNMP_DEFAULT_TIMEOUT;
  tmpl.peername = nullptr;
  tmpl.authenticator = nullptr;
  tmpl.callback = SnmpInputCallback;
  tmpl.callback_magic = AReceiver;
  tmpl.isAuthoritative = SNMP_SESS_UNKNOWNAUTH;

  // On failure the library has closed and released the transport already.
  AReceiver->SnmpSess = snmp_add(&tmpl, AReceiver->Transport, nullptr, PostParseCallback);
  if (!AReceiver->SnmpSess) {
    AReceiver->Transport = nullptr;
    Debug(2, "ERROR: Net-SNMP session could not create");
    return -2;
  }

  event* readEvent = event_new(FBase, AReceiver->Transport->sock, EV_READ | EV_PERSIST,
                               RcvTrapCallback, this);
  const timeval timeout = {kReadTimeoutSec, 0};
  if (!readEvent || event_add(readEvent, &timeout) != 0) {
    if (readEvent) event_free(readEvent);
    CloseReceiver(AReceiver);
    Debug(2, "ERROR: SNMP trap receiver#%d read event could not create", n);
    return -3;
  }
  AReceiver->RcvTrapEvent = readEvent;

  Debug(1, "SNMP trap receiver#%d successfuly started", n);
  return 0;
}

void TSnmp::Stop(TReceiver* AReceiver) {
  const int n = static_cast<int>(AReceiver - FReceivers);
  if (!AReceiver->RcvTrapEvent) {
    Debug(4, "WARNING: SNMP trap receiver#%d is not running", n);
    return;
  }
  event_del(AReceiver->RcvTrapEvent);
  event_free(AReceiver->RcvTrapEvent);
  AReceiver->RcvTrapEvent = nullptr;
  CloseReceiver(AReceiver);
  Debug(1, "SNMP trap receiver#%d stopped", n);
}

void TSnmp::RcvTrapCallback(int fd, short event, void* arg) {
  static_cast<TSnmp*>(arg)->RcvTrapHandler(fd, event);
}

void TSnmp::RcvTrapHandler(int fd, short event) {
  // The time-out only keeps the event armed: nothing to read.
  if (!(event & EV_READ)) return;
  TReceiver* receiver = nullptr;
  for (TReceiver& r : FReceivers)
    if (r.Transport && r.Transport->sock == fd) receiver = &r;
  void* session = receiver ? snmp_sess_pointer(receiver->SnmpSess) : nullptr;
  if (!session) return;
  // The large set grows with the descriptor number, so a process holding
  // more than FD_SETSIZE sockets never writes past a fixed fd_set.
  netsnmp_large_fd_set fdset;
  netsnmp_large_fd_set_init(&fdset, FD_SETSIZE);
  for (int i = 0; i < kDatagramsPerEvent; ++i) {
    // The library takes a socket out of the set once it has read it.
    NETSNMP_LARGE_FD_SET(fd, &fdset);
    ForgetEarlierFailures();
    // Every datagram is parsed, screened and routed inside the read. A
    // receive that finds nothing more waiting is the library's recvfrom
    // failure; a datagram that fails to parse is not, and the next one is read.
    if (snmp_sess_read2(session, &fdset) != 0 &&
        receiver->SnmpSess->s_snmp_errno == SNMPERR_BAD_RECVFROM)
      break;
  }
  netsnmp_large_fd_set_cleanup(&fdset);
}

int TSnmp::PostParseCallback(snmp_session* ASnmpSess, snmp_pdu* APdu, int ANumber) {
  TReceiver* receiver = static_cast<TReceiver*>(ASnmpSess->callback_magic);
  return receiver->Owner->PostParseHandler(ASnmpSess, APdu, ANumber, receiver);
}

int TSnmp::PostParseHandler(snmp_session* ASnmpSess, snmp_pdu* APdu, int number,
                            TReceiver* AReceiver) {
  switch (APdu->version) {
    case SNMP_VERSION_1:
      break;
    case SNMP_VERSION_3:
      if (ASnmpSess->s_snmp_errno < 0)
        PrintParseWarning(ASnmpSess, APdu, AReceiver, ASnmpSess->s_snmp_errno,
                          FailureText(ASnmpSess->s_snmp_errno));
      break;
    default:
      PrintParseWarning(ASnmpSess, APdu, AReceiver, IGNORE_PARSED_VERSION,
                        "Unsupported SNMP version");
  }
  return 1;
}

int TSnmp::SnmpInputCallback(int AOp, snmp_session* ASnmpSess, int AReqId, snmp_pdu* APdu,
                             void* AMagic) {
  TReceiver* receiver = static_cast<TReceiver*>(AMagic);
  receiver->Owner->SnmpInputHandler(AOp, ASnmpSess, AReqId, APdu, receiver);
  return 1;
}
