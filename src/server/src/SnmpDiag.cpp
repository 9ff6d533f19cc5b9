// Diagnostics of the trap engine: the ignored-trap warning, the debug dump
// of a received trap and the sender's address.
#include "SnmpDiag.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "Snmp.h"
#include "SnmpPrinting.h"
#include "orvctrl/Debug.h"
#include "orvctrl/Utils.h"

#include <net-snmp/library/snmpUDPIPv6Domain.h>

namespace {

// Each printing in the dump is cut to 99 characters (and, as a "%s"
// argument, at a NUL); the log escapes what it must.
constexpr size_t kShownSize = 99;

// An IPv4 address as inet_ntop writes it, four decimal bytes, without its
// formatted printing.
std::string IPv4Text(const in_addr& AAddr) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&AAddr.s_addr);
  char text[16];
  char* end = text;
  for (int i = 0; i < 4; ++i) {
    if (i) *end++ = '.';
    end = std::to_chars(end, text + sizeof text, bytes[i]).ptr;
  }
  return std::string(text, end);
}

int Version(const snmp_pdu* APdu) { return APdu && APdu->version == SNMP_VERSION_3 ? 3 : 1; }

}  // namespace

bool ParseAddrText(const char* AText, std::string& AIP, int& APort) {
  if (!AText) return false;
  const char* open = std::strchr(AText, '[');
  const char* close = std::strchr(AText, ']');
  if (!open || !close || close < open || close - open > 99) return false;
  AIP.assign(open + 1, close);
  // The character after ']' is the colon; the port follows it.
  APort = (close[1] == '\0' || close[2] == '\0')
              ? 0
              : static_cast<int>(std::strtol(close + 2, nullptr, 10));
  return true;
}

bool ParseAddrData(const netsnmp_transport* ATransport, const void* AData, int ALen,
                   std::string& AIP, int& APort) {
  // The UDP transports keep the address pair of a received datagram, or the
  // bare remote address, and print "[address]:port" from the remote address.
  if (!ATransport || !AData || (ATransport->flags & NETSNMP_TRANSPORT_FLAG_HOSTNAME))
    return false;
  int family;
  size_t bare;
  if (ATransport->domain == netsnmpUDPDomain) {
    family = AF_INET;
    bare = sizeof(sockaddr_in);
  } else if (ATransport->domain == netsnmp_UDPIPv6Domain) {
    family = AF_INET6;
    bare = sizeof(sockaddr_in6);
  } else {
    return false;
  }
  const netsnmp_sockaddr_storage* from;
  if (ALen == static_cast<int>(sizeof(netsnmp_indexed_addr_pair)))
    from = &static_cast<const netsnmp_indexed_addr_pair*>(AData)->remote_addr;
  else if (ALen == static_cast<int>(bare))
    from = static_cast<const netsnmp_sockaddr_storage*>(AData);
  else
    return false;
  if (from->sa.sa_family != family) return false;
  // An IPv6 scope is printed as the interface's name: left to the printing.
  if (family == AF_INET6 && from->sin6.sin6_scope_id != 0) return false;

  if (family == AF_INET) {
    AIP = IPv4Text(from->sin.sin_addr);
    APort = ntohs(from->sin.sin_port);
    return true;
  }
  char text[INET6_ADDRSTRLEN];
  if (!inet_ntop(AF_INET6, &from->sin6.sin6_addr, text, sizeof text)) return false;
  AIP = text;
  APort = ntohs(from->sin6.sin6_port);
  return true;
}

bool TSnmp::TModule::ParseAddr(std::string& AIP, int& APort, snmp_pdu* APdu,
                               TReceiver* AReceiver) {
  if (!APdu || !AReceiver || !AReceiver->Transport || !AReceiver->Transport->f_fmtaddr)
    return false;
  if (ParseAddrData(AReceiver->Transport, APdu->transport_data, APdu->transport_data_length,
                    AIP, APort))
    return true;
  char* text = AReceiver->Transport->f_fmtaddr(AReceiver->Transport, APdu->transport_data,
                                               APdu->transport_data_length);
  if (!text) return false;
  const bool ok = ParseAddrText(text, AIP, APort);
  std::free(text);
  return ok;
}

void TSnmp::Dump(snmp_session* ASnmpSess, snmp_pdu* APdu, TReceiver* AReceiver) {
  if (!orvctrl::DebugEnable || !APdu) return;
  orvctrl::Debug(3, "DEBUG: version == %d", Version(APdu));
  orvctrl::Debug(3, "DEBUG: trap_type == %li", APdu->trap_type);
  orvctrl::Debug(3, "DEBUG: specific_type == %li", APdu->specific_type);
  TPrinting printing(kShownSize);
  orvctrl::Debug(3, "DEBUG: enterprise == %s",
                 std::string(printing.Objid(APdu->enterprise, APdu->enterprise_length)).c_str());
  std::string ip;
  int port = 0;
  if (TModule::ParseAddr(ip, port, APdu, AReceiver))
    orvctrl::Debug(3, "DEBUG: Device IP:PORT == %s:%d", ip.c_str(), port);
  for (netsnmp_variable_list* var = APdu->variables; var; var = var->next_variable) {
    // One buffer: the name is taken before the value is printed.
    const std::string name(printing.Objid(var->name, var->name_length));
    orvctrl::Debug(3, "DEBUG: %s == %s", name.c_str(), std::string(printing.Value(var)).c_str());
  }
}

void TSnmp::PrintParseWarning(snmp_session* ASnmpSess, snmp_pdu* APdu, TReceiver* AReceiver,
                              int AErr, const std::string& AErrStr) {
  Dump(ASnmpSess, APdu, AReceiver);
  // The text may hold received bytes, a NUL among them: the line is logged
  // as text, escaped by the log.
  orvctrl::DebugText(4, orvctrl::SPRINTF("WARNING: Ignore recieved SNMPv%d trap [%d]: ",
                                         Version(APdu), AErr) +
                            AErrStr);
}
