// Pass phrases on the real gateway: once their user is removed, no copy of
// them is left anywhere in the process's memory, neither the text the client
// sent (escaped, as it travels in the command) nor the decoded one. The
// sanitized build keeps freed memory in quarantine, unreused, so a copy that
// was freed without being wiped would still be found.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Client.h"
#include "Gateway.h"

using e2e::TClient;

namespace {

const std::string kMac = "00:11:22:33:44:55";
const std::string kEngineID = "0x80009FD105001122334455";

// The first of ANeedles found in the memory of APid, with the mapping that
// holds it ("" when none is): every writable mapping of at most 1 GiB (the
// sanitizer's shadow is larger and holds no data), the pages in memory only.
std::string FindInMemory(pid_t APid, const std::vector<std::string>& ANeedles) {
  const std::string proc = "/proc/" + std::to_string(APid);
  const int mem = open((proc + "/mem").c_str(), O_RDONLY);
  const int pagemap = open((proc + "/pagemap").c_str(), O_RDONLY);
  std::ifstream maps(proc + "/maps");
  if (mem < 0 || pagemap < 0 || !maps) return "cannot read the memory of " + proc;
  const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  std::string found, line;
  while (found.empty() && std::getline(maps, line)) {
    uint64_t from = 0, to = 0;
    char perms[5] = {};
    if (sscanf(line.c_str(), "%lx-%lx %4s", &from, &to, perms) != 3 || perms[1] != 'w' ||
        to - from > (uint64_t(1) << 30))
      continue;
    // Runs of pages that are in memory (or swapped), read and searched whole.
    std::string run;
    auto search = [&] {
      for (const std::string& n : ANeedles)
        if (found.empty() && run.find(n) != std::string::npos) found = n + " in " + line;
      run.clear();
    };
    for (uint64_t at = from; at < to && found.empty(); at += page) {
      uint64_t entry = 0;
      const bool there = pread(pagemap, &entry, sizeof entry, (at / page) * 8) == sizeof entry &&
                         (entry >> 62) != 0;
      std::string bytes(page, '\0');
      if (!there || pread(mem, &bytes[0], page, static_cast<off_t>(at)) != ssize_t(page)) {
        search();
        continue;
      }
      run += bytes;
    }
    search();
  }
  close(mem);
  close(pagemap);
  return found;
}

// A pass phrase no one else could hold, of ALength characters.
std::string Unique(const std::string& AHead, size_t ALength) {
  std::mt19937_64 random(std::random_device{}());
  std::string text = AHead;
  while (text.size() < ALength) text += "abcdefghjkmnpqrstuvwxyz23456789"[random() % 31];
  return text;
}

class PassPhraseE2E : public ::testing::Test {
 protected:
  void SetUp() override { E2E_ENTER_NAMESPACE(); }
  e2e::TGateway G;
};

TEST_F(PassPhraseE2E, NoCopyStaysOnceTheUserIsRemoved) {
  ASSERT_TRUE(G.StartService()) << G.RunnerOutput();
  TClient client;
  ASSERT_TRUE(client.Connect());
  // A long authentication pass phrase sent with an escape (the command's
  // text and the decoded text differ), a short privacy one (a string's
  // inner buffer).
  const std::string tail = Unique("", 24);
  const std::string auth = "Auth-" + tail, authSent = "Auth\\u002d" + tail;
  const std::string priv = Unique("P", 11);
  ASSERT_TRUE(client.Command("{\"cmd\": 5, \"user\": [{\"name\": \"wipe\", \"mac\": \"" + kMac +
                             "\", \"auth_type\": 2, \"auth_pass\": \"" + authSent +
                             "\", \"priv_type\": 2, \"priv_pass\": \"" + priv + "\"}]}"));
  ASSERT_TRUE(client.WaitLog("assigned to SNMP user 'wipe:" + kMac + "' [CREATE]"));
  ASSERT_TRUE(G.SendTrap({"-v", "3", "-e", kEngineID, "-u", "wipe", "-l", "authPriv", "-a", "SHA",
                          "-A", auth, "-x", "AES", "-X", priv, "127.0.0.1:162", "",
                          ".1.3.6.1.6.3.1.1.5.4"}));
  EXPECT_NE(client.NextCommand().find("\"name\": \"linkUp\""), std::string::npos);
  // The entry keeps its pass phrases while it lives: the search finds them.
  EXPECT_NE(FindInMemory(G.ProgramPid(), {auth}), "");
  EXPECT_NE(FindInMemory(G.ProgramPid(), {priv}), "");

  ASSERT_TRUE(client.Command("{\"cmd\": 7, \"user\": [{\"name\": \"wipe\", \"mac\": \"" + kMac +
                             "\"}]}"));
  ASSERT_TRUE(client.WaitLog("SNMP user 'wipe@" + kMac + "' removed"));
  // The allocator writes over the first 8 bytes of a freed block: a text
  // that filled a block of its own is looked for without them.
  EXPECT_EQ(FindInMemory(G.ProgramPid(), {auth.substr(8), authSent.substr(8), priv}), "");
  EXPECT_EQ(G.Stop(), 0);
}

}  // namespace
