// Starts by hand in the folder of an installed service: root is refused
// there and leaves nothing behind; the service user's own start by hand and
// its service write one log file between them.
#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Gateway.h"
#include "Process.h"
#include "Wait.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// The service user of these tests: nobody, in the group nogroup.
const uid_t kServiceUid = 65534;
const gid_t kServiceGid = 65534;

std::string UserName(uid_t AUid) {
  const passwd* pw = getpwuid(AUid);
  return pw ? pw->pw_name : std::to_string(AUid);
}

std::string GroupName(gid_t AGid) {
  const group* gr = getgrgid(AGid);
  return gr ? gr->gr_name : std::to_string(AGid);
}

// The program's folder as the install leaves it for a service user.
void OwnFolder(const e2e::TGateway& AG, uid_t AUid, gid_t AGid, mode_t AMode) {
  ASSERT_EQ(chown(AG.Dir.c_str(), AUid, AGid), 0);
  ASSERT_EQ(chmod(AG.Dir.c_str(), AMode), 0);
}

bool Exists(const std::string& APath) {
  struct stat st;
  return lstat(APath.c_str(), &st) == 0;
}

uid_t OwnerOf(const std::string& APath) {
  struct stat st;
  return lstat(APath.c_str(), &st) == 0 ? st.st_uid : uid_t(-1);
}

// A command line that runs the rest as the service user, with the one
// capability the unit gives it.
std::vector<std::string> AsServiceUser(std::vector<std::string> AArgv) {
  std::vector<std::string> argv{"setpriv", "--reuid=" + std::to_string(kServiceUid),
                                "--regid=" + std::to_string(kServiceGid), "--clear-groups",
                                "--inh-caps=+net_bind_service", "--ambient-caps=+net_bind_service"};
  argv.insert(argv.end(), AArgv.begin(), AArgv.end());
  return argv;
}

class HandStartE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    E2E_ENTER_NAMESPACE();
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
  }
};

TEST_F(HandStartE2E, RootStartsOnlyInAFolderNoOtherUserWrites) {
  struct TCase {
    const char* Name;
    uid_t Uid;
    gid_t Gid;
    mode_t Mode;
    std::string Writer;  // empty: the start goes on
  };
  const TCase cases[] = {
      {"root's folder", 0, 0, 0755, ""},
      {"the install's layout: root, the service's group, 1775", 0, kServiceGid, 01775,
       "group '" + GroupName(kServiceGid) + "'"},
      {"the service user's own folder", kServiceUid, kServiceGid, 0755,
       "user '" + UserName(kServiceUid) + "'"},
      {"another group that may only read", 0, kServiceGid, 0755, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    e2e::TGateway g;
    OwnFolder(g, c.Uid, c.Gid, c.Mode);
    const int code = g.RunStandalone();
    if (c.Writer.empty()) {
      EXPECT_EQ(code, 0) << g.RunnerOutput();
      EXPECT_THAT(g.Log(), HasSubstr("Bye!"));
      continue;
    }
    EXPECT_EQ(code, 1);
    EXPECT_EQ(g.RunnerOutput(), "orvtrap: not started: " + g.Dir + " is written by " + c.Writer +
                                    ", and the files a start as root leaves there would be "
                                    "root's; see the service with 'systemctl status orvtrap' and "
                                    "'journalctl -u orvtrap'\n");
    EXPECT_FALSE(Exists(g.Dir + "/orvtrap.log"));
    EXPECT_FALSE(Exists(g.Dir + "/net-snmp"));
  }
}

// A fresh install: root's start by hand is refused, the service user's
// start by hand makes the log file, and the service writes on in it.
TEST_F(HandStartE2E, HandStartAndServiceWriteOneLogFile) {
  e2e::TGateway g;
  OwnFolder(g, 0, kServiceGid, 01775);
  ASSERT_EQ(g.RunStandalone(), 1);
  ASSERT_FALSE(Exists(g.Dir + "/orvtrap.log"));

  ASSERT_EQ(g.RunStandalone(AsServiceUser({g.Program})), 0) << g.RunnerOutput();
  EXPECT_EQ(OwnerOf(g.Dir + "/orvtrap.log"), kServiceUid);

  // The runner's notify socket goes into a folder the service user may write.
  const std::string out = g.Dir + "/service.out", tmp = g.Dir + "/runner-tmp";
  ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
  ASSERT_EQ(chown(tmp.c_str(), kServiceUid, kServiceGid), 0);
  const pid_t runner = orvtest::Spawn(AsServiceUser({g.Runner, g.Program}), g.Dir, out, out,
                                      {{"NOTIFY_SOCKET", nullptr}, {"TMPDIR", tmp.c_str()}});
  ASSERT_TRUE(orvtest::WaitUntil(
      [&] { return orvtest::ReadFile(out).find("STATUS=Running, 2 of 2 trap receivers") != std::string::npos; },
      60000))
      << orvtest::ReadFile(out);
  EXPECT_EQ(orvtest::StopChild(runner, 60000), 0);

  const std::string log = g.Log();
  EXPECT_EQ(orvtest::Count(log, "Start [1.0.0]"), 2u) << log;
  EXPECT_EQ(orvtest::Count(log, "Bye!"), 2u) << log;
  EXPECT_THAT(orvtest::ReadFile(out) + g.RunnerOutput(), Not(HasSubstr("cannot be written")));
  EXPECT_THAT(orvtest::ReadFile(out), Not(HasSubstr("read_config_store")));
  EXPECT_EQ(OwnerOf(g.Dir + "/orvtrap.log"), kServiceUid);
  EXPECT_EQ(OwnerOf(g.Dir + "/net-snmp"), kServiceUid);
  EXPECT_EQ(OwnerOf(g.Dir + "/net-snmp/orvtrap.conf"), kServiceUid);
}

}  // namespace
