// A reader of the gateway's standard output that stops reading: the gateway
// goes on taking traps and logging to its clients and its file, leaves lines
// out of standard output only, and says how many once the reader is back. A
// reader that goes away ends nothing; and a gateway that cannot open its
// standard output anew (another user's pipe) never changes the flags it
// shares with the program that gave it that pipe.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "Harness.h"
#include "Process.h"
#include "V1Sender.h"
#include "Wait.h"

namespace clients {
namespace {

// Reads what the non-blocking AReader holds into AOut until AText has
// arrived; false after 20 s.
bool ReadPipeUntil(int AReader, std::string& AOut, const std::string& AText) {
  return orvtest::WaitUntil([&] {
    char buf[65536];
    ssize_t n;
    while ((n = read(AReader, buf, sizeof buf)) > 0) AOut.append(buf, size_t(n));
    return AOut.find(AText) != std::string::npos;
  }, 20000);
}

// Sends AFills texts of 60 kB from AFrom, each a log line, and waits until
// each has come back to every client of AClients: more than a pipe and the
// gateway's standard-output queue hold, so a gateway held up by its standard
// output would stop sending them.
void FillPastStdout(e2e::TClient& AFrom, const std::vector<e2e::TClient*>& AClients, int AFills) {
  const std::string fill(60000, 'f');
  for (int i = 0; i < AFills; i++) {
    const std::string text = "fill " + std::to_string(i) + " " + fill;
    ASSERT_TRUE(AFrom.Send(0, text + std::string(1, '\0')));
    for (e2e::TClient* c : AClients) ASSERT_TRUE(c->WaitLog(text)) << i;
  }
}

class StdoutReaderTest : public ClientsTest {
 protected:
  // The gateway's standard output is a FIFO that the test reads when it chooses.
  void SetUp() override {
    E2E_ENTER_NAMESPACE();
    const std::string fifo = G.Dir + "/stdout.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(Reader, 0);
    ASSERT_TRUE(G.StartService(60000, fifo)) << G.RunnerOutput();
  }
  void TearDown() override {
    if (Reader >= 0) close(Reader);
  }

  // Reads what the FIFO holds until AText has arrived; false after 20 s.
  bool ReadUntil(const std::string& AText) { return ReadPipeUntil(Reader, Out, AText); }

  int Reader = -1;
  std::string Out;  // standard output as read so far
};

TEST_F(StdoutReaderTest, PausedReaderHoldsNoTrapBackAndHearsWhatItMissed) {
  e2e::TClient a, b;
  Connect(a);
  Connect(b);
  Subscribe(a, "public");
  Subscribe(b, "public");

  const int kFills = 80;
  const std::string fill(60000, 'f');
  FillPastStdout(a, {&a, &b}, kFills);

  // Traps, a few at a time ahead of the slower client, reach both while
  // nobody reads standard output: none is lost.
  TV1Trap trap;
  TV1Sender sender;
  const int kTraps = 1000, kWindow = 20;
  int sent = 0, gotA = 0, gotB = 0;
  while (gotA < kTraps || gotB < kTraps) {
    if (sent < kTraps && sent - std::min(gotA, gotB) < kWindow) {
      ASSERT_TRUE(sender.Send(trap.Encode(++sent)));
      continue;
    }
    const bool aBehind = gotA <= gotB;
    ASSERT_FALSE((aBehind ? a : b).NextCommand(15000).empty())
        << "no trap after " << std::min(gotA, gotB) << " of " << sent;
    ++(aBehind ? gotA : gotB);
  }
  EXPECT_EQ(orvtest::Count(G.Log(), "fill "), size_t(kFills));

  // The reader comes back: whole lines up to where the queue was full, then
  // how many lines were left out.
  ASSERT_TRUE(ReadUntil("(it was not read)\n")) << Out.size();
  const std::string notice = "\nWARNING: ", says = " log lines were left out of standard output (it was not read)\n";
  const size_t at = Out.find(notice);
  ASSERT_NE(at, std::string::npos);
  size_t digits = 0;
  const size_t missed = std::stoul(Out.substr(at + notice.size()), &digits);
  EXPECT_EQ(Out.substr(at + notice.size() + digits, says.size()), says);
  const std::string kept = Out.substr(0, at + 1);
  // The fill lines kept come whole and in order.
  int whole = 0;
  size_t cutShort = 0;
  for (size_t from = 0; from < kept.size();) {
    const size_t end = kept.find('\n', from);
    const std::string line = kept.substr(from, end - from);
    if (line.compare(0, 5, "fill ") == 0) {
      if (line == "fill " + std::to_string(whole) + " " + fill)
        whole++;
      else
        cutShort++;
    }
    from = end + 1;
  }
  EXPECT_GT(whole, 0);
  EXPECT_EQ(cutShort, 0u);
  // Every fill line kept or counted, and every trap's lines left out too.
  EXPECT_GE(missed, size_t(kFills - whole + 2 * kTraps));

  // Lines flow again, and the stop drains standard output.
  ASSERT_TRUE(sender.Send(trap.Encode(++sent)));
  ASSERT_FALSE(a.NextCommand(15000).empty());
  EXPECT_EQ(G.Stop(), 0) << G.RunnerOutput();
  ASSERT_TRUE(ReadUntil("Bye!\n"));
}

// Standard output piped into a reader that goes (`| head -3`, a FIFO whose
// reader exits): the gateway runs on, delivers traps and keeps every line in
// its file, and stops with its own exit code.
TEST_F(StdoutReaderTest, ReaderThatGoesAwayEndsNothing) {
  ASSERT_TRUE(ReadUntil("Creating OrvCTRL TCP server...\n"));
  close(Reader);
  Reader = -1;

  e2e::TClient a;
  Connect(a);
  Subscribe(a, "public");
  TV1Trap trap;
  TV1Sender sender;
  for (int i = 1; i <= 3; i++) {
    ASSERT_TRUE(sender.Send(trap.Encode(i)));
    ASSERT_FALSE(a.NextCommand(15000).empty()) << i;
  }
  EXPECT_EQ(G.Stop(), 0) << G.RunnerOutput();
  const std::string log = G.Log();
  EXPECT_EQ(Count(log, "sent to '" + Url(a) + "'"), 3u);
  EXPECT_NE(log.find("Bye!"), std::string::npos);
}

// The gateway run as another user than the owner of the pipe it writes to
// (the pipe a root shell made): it cannot open that pipe anew, so a thread
// of its own writes it. The flags of the pipe's open file description, which
// the test shares, never change: not while the gateway writes, nor once it
// has been killed.
class StdoutOfAnotherUser : public ClientsTest {
 protected:
  void SetUp() override {
    E2E_ENTER_NAMESPACE();
    ASSERT_EQ(pipe2(Ends, O_CLOEXEC), 0);
    ASSERT_EQ(fcntl(Ends[0], F_SETFL, O_NONBLOCK), 0);
    Flags = fcntl(Ends[1], F_GETFL);
    ASSERT_EQ(Flags & O_NONBLOCK, 0);
    // The user nobody writes the folder, and binds UDP port 162 in this
    // network namespace.
    ASSERT_EQ(chmod(G.Dir.c_str(), 0777), 0);
    std::ofstream("/proc/sys/net/ipv4/ip_unprivileged_port_start") << "0\n";
    Runner = SpawnAsNobody();
    ASSERT_GT(Runner, 0);
    ASSERT_TRUE(G.WaitRunner("READY=1")) << G.RunnerOutput();
  }
  void TearDown() override {
    if (Runner > 0) {
      kill(-Runner, SIGKILL);
      orvtest::WaitChild(Runner, 10000);
    }
    for (int fd : Ends) close(fd);
  }

  // The service runner and the program as nobody, in a process group of
  // their own, standard output the pipe's write end, standard error the
  // runner's output file.
  pid_t SpawnAsNobody() {
    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e)
      if (strncmp(*e, "NOTIFY_SOCKET=", 14) != 0 && strncmp(*e, "TMPDIR=", 7) != 0) envText.push_back(*e);
    envText.push_back("TMPDIR=" + G.Dir);  // the runner's notify socket
    std::vector<char*> env;
    for (std::string& e : envText) env.push_back(&e[0]);
    env.push_back(nullptr);
    std::vector<char*> argv = {&G.Runner[0], &G.Program[0], nullptr};
    const int err = open((G.Dir + "/runner.out").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (err < 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
      setpgid(0, 0);
      if (dup2(Ends[1], 1) < 0 || dup2(err, 2) < 0 || chdir(G.Dir.c_str()) != 0 || setgroups(0, nullptr) != 0 ||
          setgid(65534) != 0 || setuid(65534) != 0)
        _exit(126);
      execve(argv[0], argv.data(), env.data());
      _exit(127);
    }
    close(err);
    return pid;
  }

  bool Unchanged() const { return fcntl(Ends[1], F_GETFL) == Flags; }

  int Ends[2] = {-1, -1};
  int Flags = 0;
  pid_t Runner = -1;
  std::string Out;
};

TEST_F(StdoutOfAnotherUser, WriterThreadLeavesTheSharedFlagsAlone) {
  ASSERT_TRUE(ReadPipeUntil(Ends[0], Out, "Creating OrvCTRL TCP server...\n"));
  EXPECT_TRUE(Unchanged());
  e2e::TClient a;
  Connect(a);
  Subscribe(a, "public");
  // Nobody reads the pipe meanwhile: its writer waits, the gateway does not.
  FillPastStdout(a, {&a}, 80);
  TV1Trap trap;
  TV1Sender sender;
  ASSERT_TRUE(sender.Send(trap.Encode(1)));
  ASSERT_FALSE(a.NextCommand(15000).empty());
  EXPECT_TRUE(Unchanged());
  // The reader back: the lines its pipe and the queue held, then how many
  // were left out, then the lines that follow.
  ASSERT_TRUE(ReadPipeUntil(Ends[0], Out, "(it was not read)\n")) << Out.size();
  ASSERT_TRUE(a.Send(0, std::string("after\0", 6)));
  ASSERT_TRUE(ReadPipeUntil(Ends[0], Out, "(it was not read)\nafter\n"));
  EXPECT_TRUE(Unchanged());

  const pid_t program = G.ProgramPid();
  ASSERT_GT(program, 0);
  ASSERT_EQ(kill(program, SIGKILL), 0);
  ASSERT_TRUE(G.WaitRunner("was killed by signal 9")) << G.RunnerOutput();
  EXPECT_TRUE(Unchanged());
}

}  // namespace
}  // namespace clients
