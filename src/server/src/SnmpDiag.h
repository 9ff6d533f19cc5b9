// Diagnostics of the trap engine: the text part of reading a sender address.
#pragma once

#include <string>

// Reads the library's address text "...[address]:port...": AIP is the text
// between the first '[' and the first ']' (at most 98 characters), APort the
// number that starts two characters after ']' (as atoi reads it; 0 when the
// text ends before). False, with AIP and APort untouched, when a bracket is
// missing, ']' stands before '[', or more than 98 characters lie between.
bool ParseAddrText(const char* AText, std::string& AIP, int& APort);

struct netsnmp_transport_s;

// The sender of a message that a UDP transport of the library received, read
// from the message's transport data (ALen bytes at AData) without the library
// printing it: the same address text and port as the transport's printing
// gives through ParseAddrText. False, with AIP and APort untouched, where the
// printing holds more than address and port (an IPv6 scope, a host name) or
// the data is not such an address: the caller then reads the printing.
bool ParseAddrData(const netsnmp_transport_s* ATransport, const void* AData, int ALen,
                   std::string& AIP, int& APort);
