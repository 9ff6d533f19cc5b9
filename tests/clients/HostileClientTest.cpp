// A client that tries to read files through the MIB command, to forge log
// lines or to send a text longer than a line can be: nothing of a file
// reaches any client, output or log, the gateway goes on answering, and
// every client text stays one line that reaches every client.
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "Harness.h"

namespace clients {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class HostileClient : public ClientsTest {
 protected:
  // The gateway's environment holds a secret that /proc/self/environ shows.
  void SetUp() override {
    setenv("ORV_E2E_SECRET", "Hush-Env-Value", 1);
    ClientsTest::SetUp();
  }
  void TearDown() override { unsetenv("ORV_E2E_SECRET"); }

  std::string WriteFile(const std::string& AName, const std::string& AText, mode_t AMode = 0644) {
    const std::string path = G.Dir + "/" + AName;
    std::ofstream(path, std::ios::binary) << AText;
    chmod(path.c_str(), AMode);
    return path;
  }
};

TEST_F(HostileClient, MibCommandQuotesNoFileAndBlocksNothing) {
  e2e::TClient a, b;
  Connect(a);
  Connect(b);
  const std::string shadow =
      WriteFile("shadow", "root:$6$Hush1Salt$Hush1Hash:19000:0:99999:7:::\nbin:*:19000::::::\n", 0600);
  std::string bytes;
  for (int i = 0; i < 3000; i++) bytes += char((i * 37 + 11) & 0xFF);
  const std::string binary = WriteFile("binary.mib", bytes);
  // Above the 16 MiB bound without taking the room: a sparse file.
  const std::string big = G.Dir + "/big.mib";
  ASSERT_EQ(truncate(WriteFile("big.mib", "BIG-MIB DEFINITIONS ::= BEGIN\n").c_str(), (16 << 20) + 1), 0);

  ASSERT_TRUE(a.Command(R"({"cmd": 10, "mib": [{"path": ")" + shadow + R"("}, {"path": "/proc/self/environ"}, )" +
                        R"({"path": ")" + binary + R"("}, {"path": "/proc/self/status"}, {"path": ")" + big +
                        R"("}]})"));
  // The gateway answers at once after it.
  ASSERT_TRUE(a.Command(R"({"cmd": 8})"));
  EXPECT_EQ(a.NextCommand(), R"({"cmd": 8, "options": {"debug": 0}})");
  const std::vector<std::string> errors = {
      "ERROR: MIB file is not a MIB module: " + shadow,
      "ERROR: MIB file has size 0: /proc/self/environ",
      "ERROR: MIB file is not a MIB module: " + binary,
      "ERROR: MIB file has size 0: /proc/self/status",
      "ERROR: MIB file is larger than 16777216 bytes: " + big,
  };
  for (e2e::TClient* c : {&a, &b})
    for (const std::string& line : errors) EXPECT_TRUE(c->WaitLog(line)) << line;

  EXPECT_EQ(G.Stop(), 0) << G.RunnerOutput();
  std::string everything = G.Log() + G.RunnerOutput();
  for (e2e::TClient* c : {&a, &b})
    for (const std::string& line : c->Logs) everything += line + "\n";
  for (const char* secret : {"Hush", "root:", "bin:"}) EXPECT_THAT(everything, Not(HasSubstr(secret)));
}

TEST_F(HostileClient, ClientTextsStayOneLineAndReachEveryClient) {
  e2e::TClient a, b;
  Connect(a);
  Connect(b);
  // A log text that would write a line of the gateway's own and clear the
  // terminal; a community with a raw line break.
  ASSERT_TRUE(a.Send(0, "note\n2020-01-01 00:00:00: Bye!\x1b[2J"));
  ASSERT_TRUE(a.Command("{\"cmd\": 5, \"user\": [{\"community\": \"pub\nlic\"}]}"));
  const std::string note = "note\\x0a2020-01-01 00:00:00: Bye!\\x1b[2J";
  const std::string assigned =
      "OrvCTRL session '" + Url(a) + "' assigned to SNMP community 'pub\\x0alic' [CREATE]";
  // A text of a whole frame: one byte more than a line that reaches the
  // clients can hold.
  const std::string longText = "long " + std::string(65526, 'x');
  ASSERT_EQ(longText.size(), 65531u);
  ASSERT_TRUE(a.Send(0, longText));
  for (e2e::TClient* c : {&a, &b}) {
    EXPECT_TRUE(c->WaitLog(note));
    EXPECT_TRUE(c->WaitLog(assigned));
    ASSERT_TRUE(c->WaitLog("long xxx"));
    EXPECT_TRUE(c->Logs.back() == longText.substr(0, 65530));
  }

  EXPECT_EQ(G.Stop(), 0) << G.RunnerOutput();
  const std::string log = G.Log(), out = G.RunnerOutput();
  EXPECT_THAT(log, HasSubstr(": " + note + "\n"));
  EXPECT_THAT(log, HasSubstr(": " + assigned + "\n"));
  EXPECT_NE(log.find(": " + longText + "\n"), std::string::npos);  // whole in the file
  EXPECT_THAT(out, HasSubstr(note + "\n"));
  EXPECT_EQ(log.find('\x1b'), std::string::npos);
  EXPECT_EQ(out.find('\x1b'), std::string::npos);
}

}  // namespace
}  // namespace clients
