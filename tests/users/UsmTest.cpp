// SNMPv3 users on the real SNMP library: engine IDs, localised keys, failures.
#include "SnmpUsm.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SnmpLib.h"

namespace {

::testing::Environment* const kLib = ::testing::AddGlobalTestEnvironment(new TSnmpLibEnv);

using Bytes = std::vector<unsigned char>;

// Turns each pair of hex digits into a byte; a trailing odd digit is dropped, so "0a1" gives the
// single byte 0x0a.
Bytes Hex(const std::string& AHex) {
  Bytes out;
  for (size_t i = 0; i + 1 < AHex.size(); i += 2)
    out.push_back(static_cast<unsigned char>(std::stoi(AHex.substr(i, 2), nullptr, 16)));
  return out;
}

// The library returns null for a MAC it cannot read, and that becomes an empty vector, so the
// bad-MAC cases compare as empty. A good result is read as OVSNMP_ENGINE_ID_LEN bytes.
Bytes EngineId(const char* AMac) {
  const unsigned char* id = ovsnmp_engine_id(AMac);
  return id ? Bytes(id, id + OVSNMP_ENGINE_ID_LEN) : Bytes();
}

// A null key becomes an empty vector, so a user without keys compares like any empty result.
Bytes Key(const u_char* AKey, size_t ALen) { return AKey ? Bytes(AKey, AKey + ALen) : Bytes(); }

// Every protocol OID checked here has ten sub-identifiers, so a null pointer or any other length
// is a mismatch without comparing.
bool SameOid(const oid* A, size_t ALen, const oid* B) {
  return A && ALen == 10 && snmp_oid_compare(A, ALen, B, 10) == 0;
}

TEST(UsmEngineId, DerivedFromMacText) {
  // The engine ID is a fixed prefix followed by the six MAC bytes, whatever the case of the hex
  // digits.
  EXPECT_EQ(EngineId("00:11:22:33:44:55"), Hex("80009FD105001122334455"));
  EXPECT_EQ(EngineId("AA:BB:CC:DD:EE:0F"), Hex("80009FD105AABBCCDDEE0F"));
  EXPECT_EQ(EngineId("aa:bb:cc:dd:ee:0f"), EngineId("AA:BB:CC:DD:EE:0F"));
  // One-digit groups are read as full bytes: 0:1:2:3:4:5 gives 00 01 02 03 04 05.
  EXPECT_EQ(EngineId("0:1:2:3:4:5"), Hex("80009FD105000102030405"));
  // Text after the sixth group is ignored.
  EXPECT_EQ(EngineId("00:11:22:33:44:55 trailing"), Hex("80009FD105001122334455"));
  // Refused: empty text, five groups, a non-hex group, dashes, and a group too large for a byte.
  for (const char* bad : {"", "00:11:22:33:44", "00:11:22:zz:44:55", "00-11-22-33-44-55",
                          "00:11:22:33:44:ffffffff"})
    EXPECT_TRUE(EngineId(bad).empty()) << bad;
  EXPECT_EQ(ovsnmp_engine_id(nullptr), nullptr);
}

// RFC 3414 A.3: "maplesyrup" localised to engine ID 00..02.
TEST(UsmAddUser, KeysMatchPublishedVectors) {
  // Twelve bytes passed by pointer and length: ovsnmp_add_user_ex takes an engine ID directly
  // rather than a MAC.
  const Bytes engine = Hex("000000000000000000000002");
  struct Case {
    int auth;
    const char* key;
    const oid* proto;
  } cases[] = {{1, "526f5eed9fcce26f8964c2930787d82b", usmHMACMD5AuthProtocol},
               {2, "6695febc9288e36282235fc7151f128497b38f3f", usmHMACSHA1AuthProtocol}};
  for (const Case& c : cases) {
    // The same pass phrase serves both keys, and privacy 1 gives DES.
    usmUser* u = ovsnmp_add_user_ex("vector", engine.data(), (int)engine.size(), c.auth,
                                    "maplesyrup", 1, "maplesyrup");
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(Key(u->authKey, u->authKeyLen), Hex(c.key)) << c.auth;
    // The privacy key uses the authentication hash, so it has the same length.
    EXPECT_EQ(Key(u->privKey, u->privKeyLen), Hex(c.key)) << c.auth;
    EXPECT_TRUE(SameOid(u->authProtocol, u->authProtocolLen, c.proto));
    EXPECT_TRUE(SameOid(u->privProtocol, u->privProtocolLen, usmDESPrivProtocol));
    // Each case deletes its user by the same raw engine ID and name, so the next case starts from
    // nothing.
    EXPECT_EQ(ovsnmp_del_user_ex("vector", engine.data(), (int)engine.size()), 0);
  }
}

TEST(UsmAddUser, ShaUserForMac) {
  // Privacy 0 gives no privacy key, whatever pass phrase is passed for it.
  usmUser* u = ovsnmp_add_user("alice", "00:11:22:33:44:55", 2, "12345678", 0, "unused");
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(u, ovsnmp_find_user("alice", "00:11:22:33:44:55"));
  EXPECT_STREQ(u->name, "alice");
  EXPECT_STREQ(u->secName, "alice");
  EXPECT_EQ(Key(u->engineID, u->engineIDLen), Hex("80009FD105001122334455"));
  EXPECT_EQ(u->userStatus, 1);
  EXPECT_EQ(u->userStorageType, 5);
  // SHA gives a 20-byte key and, below, MD5 a 16-byte one. The privacy key follows the
  // authentication hash in length.
  EXPECT_EQ(u->authKeyLen, 20u);
  EXPECT_EQ(u->privKey, nullptr);
  EXPECT_TRUE(SameOid(u->privProtocol, u->privProtocolLen, usmNoPrivProtocol));

  usmUser* v = ovsnmp_add_user("bob", "00:11:22:33:44:55", 2, "12345678", 1, "abcdefgh");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->authKeyLen, 20u);
  EXPECT_EQ(v->privKeyLen, 20u);
  // Different pass phrases give different keys.
  EXPECT_NE(Key(v->authKey, v->authKeyLen), Key(v->privKey, v->privKeyLen));

  usmUser* w = ovsnmp_add_user("carol", "00:11:22:33:44:55", 1, "12345678", 2, "abcdefgh");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->authKeyLen, 16u);
  EXPECT_EQ(w->privKeyLen, 16u);
  // Privacy 2 gives AES.
  EXPECT_TRUE(SameOid(w->privProtocol, w->privProtocolLen, usmAESPrivProtocol));
}

TEST(UsmAddUser, NoProtocolsReadNoPassPhrase) {
  // With authentication 0 and privacy 7 the user has neither protocol. No pass phrase is read, so
  // null pointers pass.
  usmUser* u = ovsnmp_add_user("plain", "00:11:22:33:44:55", 0, nullptr, 7, nullptr);
  ASSERT_NE(u, nullptr);
  EXPECT_TRUE(SameOid(u->authProtocol, u->authProtocolLen, usmNoAuthProtocol));
  EXPECT_TRUE(SameOid(u->privProtocol, u->privProtocolLen, usmNoPrivProtocol));
  EXPECT_EQ(u->authKey, nullptr);
  EXPECT_EQ(u->authKeyLen, 0u);
  EXPECT_EQ(u->privKey, nullptr);
}

TEST(UsmAddUser, RefusedKeysLeaveNoUser) {
  struct Case {
    int auth;
    const char* authPass;
    int priv;
    const char* privPass;
  } cases[] = {{2, "1234567", 0, ""},           // pass phrase below 8 characters
               {1, "12345678", 1, "short"},     // privacy pass phrase too short
               {0, "", 2, "abcdefgh"},          // privacy without authentication
               {5, "12345678", 1, "abcdefgh"}};
  const int before = UsmUserCount();
  for (const Case& c : cases) {
    ::testing::internal::CaptureStdout();
    usmUser* u = ovsnmp_add_user("dave", "00:11:22:33:44:55", c.auth, c.authPass, c.priv,
                                 c.privPass);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(u, nullptr) << c.auth << "/" << c.priv;
    // Every refused case prints the same text on stdout, captured here so it can be checked. None
    // leaves the user or an extra library entry behind.
    EXPECT_EQ(out, "generate_Ku failure");
    EXPECT_EQ(ovsnmp_find_user("dave", "00:11:22:33:44:55"), nullptr);
  }
  EXPECT_EQ(UsmUserCount(), before);
}

TEST(UsmAddUser, BadMacGivesNothingSilently) {
  ::testing::internal::CaptureStdout();
  // An unreadable MAC fails before any key is made, so nothing is printed.
  EXPECT_EQ(ovsnmp_add_user("eve", "00:11:22", 2, "12345678", 0, ""), nullptr);
  EXPECT_EQ(ovsnmp_edit_user("eve", "00:11:22", 2, "12345678", 0, ""), -1);
  EXPECT_EQ(ovsnmp_del_user("eve", ""), -1);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST(UsmDelUser, SecondDeleteFails) {
  ASSERT_NE(ovsnmp_add_user("frank", "00:11:22:33:44:55", 2, "12345678", 2, "abcdefgh"),
            nullptr);
  EXPECT_EQ(ovsnmp_del_user("frank", "00:11:22:33:44:55"), 0);
  EXPECT_EQ(ovsnmp_del_user("frank", "00:11:22:33:44:55"), -1);
  EXPECT_EQ(ovsnmp_find_user("frank", "00:11:22:33:44:55"), nullptr);
}

TEST(UsmDelUser, OnlyExactEngineAndName) {
  ASSERT_NE(ovsnmp_add_user("gina", "00:11:22:33:44:55", 0, "", 0, ""), nullptr);
  const int before = UsmUserCount();
  // The empty name is the library's default user, and deleting it under this engine ID fails. A
  // shorter name and another MAC fail as well, and the count stays the same.
  EXPECT_EQ(ovsnmp_del_user("", "00:11:22:33:44:55"), -1);  // the library's default user
  EXPECT_EQ(ovsnmp_del_user("gin", "00:11:22:33:44:55"), -1);
  EXPECT_EQ(ovsnmp_del_user("gina", "00:11:22:33:44:56"), -1);
  EXPECT_EQ(UsmUserCount(), before);
  // Another spelling of the same MAC names the same library user.
  EXPECT_EQ(ovsnmp_del_user("gina", "0:11:22:33:44:55"), 0);
}

// The library keeps one user per engine ID and name: a second add replaces it.
TEST(UsmAddUser, SameEngineAndNameReplaces) {
  usmUser* a = ovsnmp_add_user("hank", "aa:bb:cc:dd:ee:ff", 2, "12345678", 0, "");
  ASSERT_NE(a, nullptr);
  const int count = UsmUserCount();
  // Another spelling of the same MAC with new keys takes the place of the first user: the count is
  // the same, and lookup returns the new pointer.
  usmUser* b = ovsnmp_add_user("hank", "AA:BB:CC:DD:EE:FF", 1, "87654321", 0, "");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(UsmUserCount(), count);
  EXPECT_EQ(ovsnmp_find_user("hank", "aa:bb:cc:dd:ee:ff"), b);
}

TEST(UsmEditUser, NewKeysForListedUser) {
  usmUser* u = ovsnmp_add_user("ivy", "00:11:22:33:44:55", 1, "12345678", 0, "");
  ASSERT_NE(u, nullptr);
  // Editing keeps the same usmUser and gives it new keys. SHA makes both keys 20 bytes, and one
  // pass phrase for both gives equal keys, as the published vectors show.
  EXPECT_EQ(ovsnmp_edit_user("ivy", "00:11:22:33:44:55", 2, "abcdefgh", 2, "abcdefgh"), 0);
  EXPECT_EQ(u->authKeyLen, 20u);
  EXPECT_EQ(u->privKeyLen, 20u);
  EXPECT_EQ(Key(u->authKey, u->authKeyLen), Key(u->privKey, u->privKeyLen));
  // Editing a user that is not listed fails. A pass phrase shorter than 8 characters fails with
  // the same message as a refused add.
  EXPECT_EQ(ovsnmp_edit_user("nobody", "00:11:22:33:44:55", 0, "", 0, ""), -1);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(ovsnmp_edit_user("ivy", "00:11:22:33:44:55", 2, "short", 0, ""), -1);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "generate_Ku failure");
}

}  // namespace
