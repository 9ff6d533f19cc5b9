// Trap rendering: one catalogue module fills a decoded-trap element with the
// trap's name, OID, version, source and one value element per binding.
#include <cstdlib>
#include <utility>

#include "Snmp.h"
#include "SnmpFit.h"
#include "SnmpPrinting.h"
#include "SnmpValueRules.h"
#include "orvctrl/Persist/PersistText.h"
#include "share/Control/Commands.h"

namespace {

// An SNMPv3 notification's snmpTrapOID.0, which names the trap and gives no
// value element; an SNMPv1 trap's binding of that name is a value like any.
bool IsTrapOIDBinding(const snmp_pdu* APdu, const variable_list* AVar) {
  return APdu->version == SNMP_VERSION_3 && AVar->type == ASN_OBJECT_ID &&
         netsnmp_oid_equals(AVar->name, AVar->name_length, TSnmp::TOID::snmpTrapOID.data(),
                            TSnmp::TOID::snmpTrapOID.size()) == 0;
}

// OID text of an "OID: " value: the OID itself, or for another type the
// value's bytes read four at a time.
std::string ValueOIDText(const variable_list* AVar) {
  if (AVar->type == ASN_OBJECT_ID)
    return TSnmp::TOID::ToString(AVar->val.objid, AVar->val_len / sizeof(oid));
  return orvsnmp::BytesToOIDText(AVar->val.string, AVar->val.string ? AVar->val_len : 0);
}

}  // namespace

bool TSnmp::TModule::Parse(orvsnmp::TTrap* ATrap, snmp_session* ASnmpSess, snmp_pdu* APdu,
                           TReceiver* AReceiver, TOID* ATrapOID) {
  const TTrap* found = nullptr;
  for (const TTrap& t : *this) {
    if (t.OID == *ATrapOID) {
      found = &t;
      break;
    }
  }
  if (!found) return false;

  // Catalogue names come from MIB labels or, for virtual traps, from a
  // client's JSON text, which is held in escaped form already.
  ATrap->set_name(orvpersist::JsonKeepEscapes(found->Name));
  ATrap->set_oid(found->OID.ToString());
  ATrap->set_version(APdu->version == SNMP_VERSION_3 ? 3 : 1);

  orvsnmp::TSrc* src = ATrap->add_src();
  src->set_mib(orvpersist::JsonKeepEscapes(MIBName));
  src->set_oid(OID.ToString());
  std::string ip;
  int port = 0;
  if (ParseAddr(ip, port, APdu, AReceiver)) {
    src->set_ip(orvpersist::JsonEscape(ip));
    src->set_port(port);
  }

  for (variable_list* var = APdu->variables; var; var = var->next_variable)
    ParseVar(ATrap, APdu, var);
  return true;
}

void TSnmp::TModule::ParseVar(orvsnmp::TTrap* ATrap, snmp_pdu* APdu, variable_list* AVar) {
  if (IsTrapOIDBinding(APdu, AVar)) return;

  orvsnmp::TValue* value = ATrap->add_value();
  std::string oidText = TOID::ToString(AVar->name, AVar->name_length);

  // One buffer for every printing: a trap of thousands of bindings allocates
  // it once. Everything here runs on the event thread. No single printing
  // can outgrow one control frame's body.
  static TPrinting printing(orvsnmp::kMaxTrapBody);
  std::string name;
  if (orvsnmp::ApplyNameRule(printing.Objid(AVar->name, AVar->name_length), oidText, MIBName,
                             name))
    value->set_name(std::move(name));
  value->set_oid(std::move(oidText));

  const std::string_view printed = printing.Value(AVar);  // before Cut(), which tells of it
  // An OCTET STRING's own bytes tell its text from what the library adds.
  const bool isString = AVar->type == ASN_OCTET_STR;
  orvsnmp::TOctets octets;
  if (isString && AVar->val.string) {
    octets.Bytes = std::string_view(reinterpret_cast<const char*>(AVar->val.string), AVar->val_len);
    // Under a text hint only a piece holding a NUL prints otherwise than as
    // it is: the hint is looked up for such strings only.
    if (octets.Bytes.find('\0') != std::string_view::npos) {
      const tree* node = get_tree(AVar->name, AVar->name_length, get_tree_head());
      octets.TextChunk = orvsnmp::TextHintChunk(node ? node->hint : nullptr);
    }
  }
  orvsnmp::TValueText text =
      orvsnmp::ApplyValueRules(printed, printing.Cut(), isString ? &octets : nullptr);
  if (text.HasS) value->set_s(std::move(text.S));
  if (text.HasI) value->set_i(text.I);
  if (text.HasO) value->set_o(ValueOIDText(AVar));
}
