// BER encoding of SNMPv1 trap datagrams for tests and the benchmark: what the
// SNMP library would send, built byte by byte, so that a test can send what
// no tool of the library builds (thousands of bindings, any PDU tag).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvtest {
namespace ber {

// Tag, definite length, contents.
std::string Tlv(unsigned char ATag, const std::string& AContent);
// A two's complement integer of the given tag, shortest form.
std::string Integer(unsigned char ATag, int64_t AValue);
// An OBJECT IDENTIFIER from its text (".1.3.6.1"); two arcs at least.
std::string Oid(const std::string& AText);
// One variable binding: the name and an encoded value.
std::string Binding(const std::string& AName, const std::string& AValue);

// An SNMPv1 message with a Trap-PDU (tag 0xA4 unless given): agent address
// 127.0.0.1, time stamp 4242 and the encoded bindings, one after another.
std::string V1Trap(const std::string& ACommunity, const std::string& AEnterprise, int AGeneric,
                   int ASpecific, const std::string& ABindings, unsigned char APduTag = 0xA4);

}  // namespace ber
}  // namespace orvtest
