// SNMPv3 users of the SNMP library's user-based security model.
//
// A user is named by a user name and the agent's MAC address; its engine ID
// is derived from the MAC (enterprise 40913, format 5, the six MAC bytes), so
// it matches the traps of an agent whose engine ID has that form. Keys are
// localised from the pass phrases with the library's standard derivation.
// The users live only in the library's memory (read-only storage type), and
// the library owns every user it has been given.
//
// Protocol codes: 1 HMAC-MD5 / DES, 2 HMAC-SHA1 / AES-128, any other value
// none. Failures print a short text on standard output (never key material).
#pragma once

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

// Length of every engine ID made by ovsnmp_engine_id.
constexpr int OVSNMP_ENGINE_ID_LEN = 11;

// The engine ID of a MAC text "xx:xx:xx:xx:xx:xx", or null when the text does
// not hold six hexadecimal fields. Points into one static buffer that the
// next call overwrites: use or copy it at once.
unsigned char* ovsnmp_engine_id(const char* p_mac);

// Creates a library user and hands it to the library, which replaces (and
// releases) a user listed under the same engine ID and name. Null on failure.
usmUser* ovsnmp_add_user(const char* p_name, const char* p_mac, int auth_type,
                         const char* p_auth_pass, int priv_type, const char* p_priv_pass);
usmUser* ovsnmp_add_user_ex(const char* p_name, const unsigned char* p_engine_id,
                            int engine_id_len, int auth_type, const char* p_auth_pass,
                            int priv_type, const char* p_priv_pass);

// Gives a listed user new protocols and keys: 0, or -1 when there is no such
// user or the keys cannot be made (the user may then hold partial keys).
int ovsnmp_edit_user(const char* p_name, const char* p_mac, int auth_type,
                     const char* p_auth_pass, int priv_type, const char* p_priv_pass);
int ovsnmp_edit_user_ex(const char* p_name, const unsigned char* p_engine_id, int engine_id_len,
                        int auth_type, const char* p_auth_pass, int priv_type,
                        const char* p_priv_pass);

// Removes and frees a listed user: 0, or -1 when there is no such user.
int ovsnmp_del_user(const char* p_name, const char* p_mac);
int ovsnmp_del_user_ex(const char* p_name, const unsigned char* p_engine_id, int engine_id_len);

// The user that the library lists under exactly this engine ID and name, or
// null (the library's built-in default user is never returned).
usmUser* ovsnmp_find_user(const char* p_name, const char* p_mac);
usmUser* ovsnmp_find_user_ex(const char* p_name, const unsigned char* p_engine_id,
                             int engine_id_len);

// Sets the user's protocols and derives its keys for its engine ID: 0 or -1.
int set_auth(usmUser* user, int auth_type, const char* p_auth_pass, int priv_type,
             const char* p_priv_pass);

// Pass-phrase keys Ku derived beforehand, each for the authentication hash
// and its pass phrase; a null key is derived where it is needed, unless its
// derivation has failed already (then the user is refused as generate_Ku
// failing refuses it).
struct TOvsnmpKus {
  const u_char* AuthKu = nullptr;
  size_t AuthKuLen = 0;
  bool AuthFailed = false;
  const u_char* PrivKu = nullptr;
  size_t PrivKuLen = 0;
  bool PrivFailed = false;
};

// ovsnmp_add_user with keys derived beforehand (AKus may be null): the same
// checks, texts and result, without the hash over the pass phrases.
usmUser* ovsnmp_add_user_kus(const char* p_name, const char* p_mac, int auth_type,
                             const char* p_auth_pass, int priv_type, const char* p_priv_pass,
                             const TOvsnmpKus* AKus);

// Largest key Ku of a supported hash.
constexpr size_t OVSNMP_KU_MAX = 64;

// Whether ovsnmp_derive_ku derives a key for this code and pass phrase: an
// authentication hash and a pass phrase the library accepts. Only then is the
// derivation a pure computation, safe on any thread.
bool ovsnmp_ku_derivable(int auth_type, const char* p_pass);
// The key Ku of a pass phrase with the hash of auth_type (about 1 MB hashed):
// 0, or -1. AKu holds OVSNMP_KU_MAX bytes; *AKuLen gets the key's length.
int ovsnmp_derive_ku(int auth_type, const char* p_pass, u_char* AKu, size_t* AKuLen);
