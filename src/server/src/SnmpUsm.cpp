// SNMPv3 users of the library's USM: engine IDs from MAC texts, localised keys.
#include "SnmpUsm.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kProtocolLen = 10;  // every USM protocol identifier has 10 sub-identifiers
constexpr size_t kKuSize = 512;      // buffer for the master key Ku

// A failure text on standard output, without a line end.
int Fail(const char* AText) {
  // Flushed at once so the failure text shows up next to other output; the -1 lets callers write
  // `return Fail(...)`.
  std::fputs(AText, stdout);
  std::fflush(stdout);
  return -1;
}

// Any code other than 1 or 2 gives the no-authentication protocol, and HasKey then derives no key
// for it.
const oid* AuthProtocol(int AType) {
  switch (AType) {
    case 1: return usmHMACMD5AuthProtocol;
    case 2: return usmHMACSHA1AuthProtocol;
    default: return usmNoAuthProtocol;
  }
}

const oid* PrivProtocol(int AType) {
  switch (AType) {
    case 1: return usmDESPrivProtocol;
    case 2: return usmAESPrivProtocol;
    default: return usmNoPrivProtocol;
  }
}

// The same test decides both the authentication and the privacy key, and whether
// ovsnmp_ku_derivable accepts a code.
bool HasKey(int AType) { return AType == 1 || AType == 2; }

// Replaces *AProto by a copy of ASource.
bool SetProtocol(oid** AProto, size_t* AProtoLen, const oid* ASource) {
  // The old protocol is released first; if the copy fails, the pointer is null and the length is
  // 0.
  SNMP_FREE(*AProto);
  *AProto = snmp_duplicate_objid(ASource, kProtocolLen);
  *AProtoLen = *AProto ? kProtocolLen : 0;
  return *AProto != nullptr;
}

// Derives the key of a pass phrase, localised to the user's engine ID, with
// the user's authentication hash, into *AKey / *AKeyLen (old key wiped). A
// key Ku derived beforehand (AKu) stands for the hash over the pass phrase;
// AKuFailed says that hash has failed.
int LocalisedKey(usmUser* AUser, const char* APass, const u_char* AKu, size_t AKuLen,
                 bool AKuFailed, u_char** AKey, size_t* AKeyLen) {
  // Holds the master key only while this call runs; it is wiped before returning once the
  // localised key has been attempted.
  u_char ku[kKuSize];
  size_t kuLen = sizeof(ku);
  const char* pass = APass ? APass : "";
  if (AKuFailed) return Fail("generate_Ku failure");
  // A given Ku is used only if it fits the buffer; a longer one falls back to hashing the pass
  // phrase.
  if (AKu && AKuLen <= sizeof(ku)) {
    std::memcpy(ku, AKu, AKuLen);
    kuLen = AKuLen;
  } else if (generate_Ku(AUser->authProtocol, AUser->authProtocolLen,
                         reinterpret_cast<const u_char*>(pass), std::strlen(pass), ku,
                         &kuLen) != SNMPERR_SUCCESS) {
    return Fail("generate_Ku failure");
  }
  // The key length follows the authentication hash, also for the privacy key: 16 bytes for
  // HMAC-MD5, 20 for HMAC-SHA1.
  int properLen = sc_get_properlength(AUser->authProtocol, AUser->authProtocolLen);
  if (properLen <= 0) {
    explicit_bzero(ku, sizeof(ku));
    return Fail("sc_get_properlength failure");
  }
  // The old key is wiped and freed before the new buffer exists, so after a failure from here on
  // the user holds no old key.
  if (*AKey) explicit_bzero(*AKey, *AKeyLen);
  SNMP_FREE(*AKey);
  *AKeyLen = static_cast<size_t>(properLen);
  *AKey = static_cast<u_char*>(std::malloc(*AKeyLen));
  // A failed allocation is reported as a library error, under the same failure text as a failed
  // localisation.
  int rc = *AKey ? generate_kul(AUser->authProtocol, AUser->authProtocolLen, AUser->engineID,
                                AUser->engineIDLen, ku, kuLen, *AKey, AKeyLen)
                 : SNMPERR_GENERR;
  explicit_bzero(ku, sizeof(ku));
  if (rc != SNMPERR_SUCCESS) return Fail("generate_Ku failure");
  return 0;
}

// set_auth with keys Ku derived beforehand (AKus may be null).
int SetAuth(usmUser* user, int auth_type, const char* p_auth_pass, int priv_type,
            const char* p_priv_pass, const TOvsnmpKus* AKus) {
  // Null keys with no failure flag, so each needed key is hashed from its pass phrase.
  const TOvsnmpKus none;
  const TOvsnmpKus& kus = AKus ? *AKus : none;
  // The authentication protocol must be in place before either key, because LocalisedKey reads it
  // for both.
  if (!SetProtocol(&user->authProtocol, &user->authProtocolLen, AuthProtocol(auth_type)))
    return Fail("snmp_duplicate_objid failure");
  // A failure returns here and leaves the privacy protocol and key as they were.
  if (HasKey(auth_type) && LocalisedKey(user, p_auth_pass, kus.AuthKu, kus.AuthKuLen,
                                        kus.AuthFailed, &user->authKey, &user->authKeyLen) != 0)
    return -1;
  if (!SetProtocol(&user->privProtocol, &user->privProtocolLen, PrivProtocol(priv_type)))
    return Fail("snmp_duplicate_objid failure");
  // The privacy key uses the authentication hash too (no key without one).
  if (HasKey(priv_type) && LocalisedKey(user, p_priv_pass, kus.PrivKu, kus.PrivKuLen,
                                        kus.PrivFailed, &user->privKey, &user->privKeyLen) != 0)
    return -1;
  return 0;
}

// ovsnmp_add_user_ex with keys Ku derived beforehand (AKus may be null).
usmUser* AddUser(const char* p_name, const unsigned char* p_engine_id, int engine_id_len,
                 int auth_type, const char* p_auth_pass, int priv_type, const char* p_priv_pass,
                 const TOvsnmpKus* AKus) {
  usmUser* user = usm_create_user();
  if (!user) {
    Fail("usm_create_user failure");
    return nullptr;
  }
  user->userStatus = RS_ACTIVE;
  user->userStorageType = ST_READONLY;  // never written to the persistent file
  const char* name = p_name ? p_name : "";
  // Any names the new user already holds are released before the copies replace them; name and
  // secName are always the same text.
  SNMP_FREE(user->name);
  SNMP_FREE(user->secName);
  user->name = strdup(name);
  user->secName = strdup(name);
  // A null ID or a length of zero or less gives a user without an engine ID.
  size_t idLen = (p_engine_id && engine_id_len > 0) ? static_cast<size_t>(engine_id_len) : 0;
  SNMP_FREE(user->engineID);
  user->engineID = idLen ? static_cast<u_char*>(std::malloc(idLen)) : nullptr;
  user->engineIDLen = user->engineID ? idLen : 0;
  // The user is not listed yet, so freeing it here touches nothing the library holds.
  if (!user->name || !user->secName || (idLen && !user->engineID)) {
    usm_free_user(user);
    Fail("usm_create_user failure");
    return nullptr;
  }
  if (idLen) std::memcpy(user->engineID, p_engine_id, idLen);
  // SetAuth has already printed its failure text, so nothing more is printed here.
  if (SetAuth(user, auth_type, p_auth_pass, priv_type, p_priv_pass, AKus) != 0) {
    usm_free_user(user);
    return nullptr;
  }
  // The user is listed only once its protocols and keys are complete.
  usm_add_user(user);
  return user;
}

}  // namespace

unsigned char* ovsnmp_engine_id(const char* p_mac) {
  static unsigned char engineId[OVSNMP_ENGINE_ID_LEN];
  if (!p_mac) return nullptr;
  // sscanf leaves unmatched fields untouched, so a field still holding the marker means fewer than
  // six were read.
  unsigned int b[6] = {~0u, ~0u, ~0u, ~0u, ~0u, ~0u};
  std::sscanf(p_mac, "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]);
  for (unsigned int v : b)
    if (v == ~0u) return nullptr;
  // Enterprise 40913 with the high bit set, then format 5 (octets).
  engineId[0] = 0x80;
  engineId[1] = 0x00;
  engineId[2] = 0x9F;
  engineId[3] = 0xD1;
  engineId[4] = 5;
  // Bytes 5 to 10 are the MAC, 11 in all; for example "00:1a:2b:3c:4d:5e" gives 80 00 9F D1 05 00
  // 1A 2B 3C 4D 5E.
  for (int i = 0; i < 6; ++i) engineId[5 + i] = static_cast<unsigned char>(b[i] & 0xFF);
  return engineId;
}

int set_auth(usmUser* user, int auth_type, const char* p_auth_pass, int priv_type,
             const char* p_priv_pass) {
  // No keys derived beforehand, so every needed key is hashed from its pass phrase.
  return SetAuth(user, auth_type, p_auth_pass, priv_type, p_priv_pass, nullptr);
}

bool ovsnmp_ku_derivable(int auth_type, const char* p_pass) {
  // USM_LENGTH_P_MIN is the library's shortest accepted pass phrase; a shorter or null one is not
  // derived here.
  return HasKey(auth_type) && p_pass && std::strlen(p_pass) >= USM_LENGTH_P_MIN;
}

int ovsnmp_derive_ku(int auth_type, const char* p_pass, u_char* AKu, size_t* AKuLen) {
  if (!ovsnmp_ku_derivable(auth_type, p_pass)) return -1;
  *AKuLen = OVSNMP_KU_MAX;
  // *AKuLen goes in as the buffer's capacity and comes back from generate_Ku as the key's length.
  return generate_Ku(AuthProtocol(auth_type), kProtocolLen, reinterpret_cast<const u_char*>(p_pass),
                     std::strlen(p_pass), AKu, AKuLen) == SNMPERR_SUCCESS
             ? 0
             : -1;
}

usmUser* ovsnmp_add_user(const char* p_name, const char* p_mac, int auth_type,
                         const char* p_auth_pass, int priv_type, const char* p_priv_pass) {
  return ovsnmp_add_user_kus(p_name, p_mac, auth_type, p_auth_pass, priv_type, p_priv_pass,
                             nullptr);
}

usmUser* ovsnmp_add_user_kus(const char* p_name, const char* p_mac, int auth_type,
                             const char* p_auth_pass, int priv_type, const char* p_priv_pass,
                             const TOvsnmpKus* AKus) {
  // The static buffer is copied into the new user by AddUser before anything else can overwrite
  // it.
  const unsigned char* engineId = ovsnmp_engine_id(p_mac);
  if (!engineId) return nullptr;
  return AddUser(p_name, engineId, OVSNMP_ENGINE_ID_LEN, auth_type, p_auth_pass, priv_type,
                 p_priv_pass, AKus);
}

usmUser* ovsnmp_add_user_ex(const char* p_name, const unsigned char* p_engine_id,
                            int engine_id_len, int auth_type, const char* p_auth_pass,
                            int priv_type, const char* p_priv_pass) {
  return AddUser(p_name, p_engine_id, engine_id_len, auth_type, p_auth_pass, priv_type,
                 p_priv_pass, nullptr);
}

usmUser* ovsnmp_find_user(const char* p_name, const char* p_mac) {
  const unsigned char* engineId = ovsnmp_engine_id(p_mac);
  return engineId ? ovsnmp_find_user_ex(p_name, engineId, OVSNMP_ENGINE_ID_LEN) : nullptr;
}

usmUser* ovsnmp_find_user_ex(const char* p_name, const unsigned char* p_engine_id,
                             int engine_id_len) {
  // Without an engine ID no user can match.
  if (!p_engine_id || engine_id_len <= 0) return nullptr;
  const char* name = p_name ? p_name : "";
  usmUser* user = usm_get_user(p_engine_id, static_cast<size_t>(engine_id_len), name);
  // Only a listed user counts: the lookup may answer with its default user.
  usmUser* listed = usm_get_userList();
  while (listed && listed != user) listed = listed->next;
  // A null user walks the list to its end and is refused before any field is read; a listed user
  // must match both the name and every engine ID byte.
  if (!listed || !user->name || std::strcmp(user->name, name) != 0 ||
      user->engineIDLen != static_cast<size_t>(engine_id_len) || !user->engineID ||
      std::memcmp(user->engineID, p_engine_id, user->engineIDLen) != 0)
    return nullptr;
  return user;
}

int ovsnmp_edit_user(const char* p_name, const char* p_mac, int auth_type,
                     const char* p_auth_pass, int priv_type, const char* p_priv_pass) {
  const unsigned char* engineId = ovsnmp_engine_id(p_mac);
  if (!engineId) return -1;
  return ovsnmp_edit_user_ex(p_name, engineId, OVSNMP_ENGINE_ID_LEN, auth_type, p_auth_pass,
                             priv_type, p_priv_pass);
}

int ovsnmp_edit_user_ex(const char* p_name, const unsigned char* p_engine_id, int engine_id_len,
                        int auth_type, const char* p_auth_pass, int priv_type,
                        const char* p_priv_pass) {
  // Only a listed user is edited, in place: SetAuth replaces its protocols and wipes and replaces
  // its keys.
  usmUser* user = ovsnmp_find_user_ex(p_name, p_engine_id, engine_id_len);
  if (!user) return -1;
  // No keys derived beforehand, so each pass phrase is hashed here.
  return set_auth(user, auth_type, p_auth_pass, priv_type, p_priv_pass) == 0 ? 0 : -1;
}

int ovsnmp_del_user(const char* p_name, const char* p_mac) {
  const unsigned char* engineId = ovsnmp_engine_id(p_mac);
  if (!engineId) return -1;
  return ovsnmp_del_user_ex(p_name, engineId, OVSNMP_ENGINE_ID_LEN);
}

int ovsnmp_del_user_ex(const char* p_name, const unsigned char* p_engine_id, int engine_id_len) {
  usmUser* user = ovsnmp_find_user_ex(p_name, p_engine_id, engine_id_len);
  if (!user) return -1;
  // The user leaves the list before it is freed, so the list never points at released memory.
  usm_remove_user(user);
  usm_free_user(user);
  return 0;
}
