// A reader of the gateway's standard output that stops reading: the gateway
// goes on taking traps and logging to its clients and its file, leaves lines
// out of standard output only, and says how many once the reader is back.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "Harness.h"
#include "V1Sender.h"
#include "Wait.h"

namespace clients {
namespace {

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
  bool ReadUntil(const std::string& AText) {
    return orvtest::WaitUntil([&] {
      char buf[65536];
      ssize_t n;
      while ((n = read(Reader, buf, sizeof buf)) > 0) Out.append(buf, size_t(n));
      return Out.find(AText) != std::string::npos;
    }, 20000);
  }

  int Reader = -1;
  std::string Out;  // standard output as read so far
};

TEST_F(StdoutReaderTest, PausedReaderHoldsNoTrapBackAndHearsWhatItMissed) {
  e2e::TClient a, b;
  Connect(a);
  Connect(b);
  Subscribe(a, "public");
  Subscribe(b, "public");

  // 80 lines of 60 kB, more than the pipe and the gateway's standard-output
  // queue hold; the clients get every one (a gateway held up by its standard
  // output would stop sending them).
  const int kFills = 80;
  const std::string fill(60000, 'f');
  for (int i = 0; i < kFills; i++) {
    const std::string text = "fill " + std::to_string(i) + " " + fill;
    ASSERT_TRUE(a.Send(0, text + std::string(1, '\0')));
    ASSERT_TRUE(a.WaitLog(text)) << i;
    ASSERT_TRUE(b.WaitLog(text)) << i;
  }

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

}  // namespace
}  // namespace clients
