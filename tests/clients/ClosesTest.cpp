// How a client's connection ends when the gateway ends it at a bad frame, at
// the client's half-close or at the stop: a client that reads gets every
// frame meant for it, then the end of the stream; the gateway's socket to a
// client that does not read is reset after a short drain, so no FIN-WAIT-1
// or LAST-ACK socket keeps for minutes what that client never took.
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <thread>
#include <vector>

#include "Harness.h"
#include "Wait.h"

namespace clients {
namespace {

// ACount texts of 60 kB from AFrom, each a log line for every client (some
// 60 kB queued for each); returns once AFrom has the last one back.
void Flood(e2e::TClient& AFrom, int ACount) {
  const std::string fill(60000, 'f');
  std::string text;
  for (int i = 0; i < ACount; i++) {
    text = "flood " + std::to_string(i) + " " + fill;
    ASSERT_TRUE(AFrom.Send(0, text + std::string(1, '\0')));
  }
  ASSERT_TRUE(AFrom.WaitLog(text));
}

// The log lines in what a client read, in order.
std::vector<std::string> LogLines(std::string AIn) {
  std::vector<orvtest::TFrame> frames;
  EXPECT_TRUE(TakeFrames(AIn, frames));
  std::vector<std::string> lines;
  for (const orvtest::TFrame& f : frames)
    if (f.ID == 0) lines.push_back(f.Body.substr(0, f.Body.find('\0')));
  return lines;
}

// A connection's end as the client makes it, and the line it gives.
struct TEnd {
  const char* Name;
  std::function<void(int)> Make;
  const char* Done;
};

TEST_F(ClientsTest, EndedSessionsLeaveNoSocketForClientsThatDoNotRead) {
  e2e::TClient filler;
  Connect(filler);
  const TEnd ends[] = {
      {"bad frame", [](int ASock) { ASSERT_EQ(send(ASock, "XXXX", 4, MSG_NOSIGNAL), 4); },
       "(0) Connection closed"},
      {"half-close", [](int ASock) { ASSERT_EQ(shutdown(ASock, SHUT_WR), 0); },
       "(1) Connection closed by remote host"},
  };
  for (const TEnd& end : ends) {
    SCOPED_TRACE(end.Name);
    const int idle = ConnectRaw(4096);  // never reads
    ASSERT_GE(idle, 0);
    Flood(filler, 10);
    const int reading = ConnectRaw();  // reads what is left, to the end
    ASSERT_GE(reading, 0);
    const std::string idleUrl = Url(LocalPort(idle)), readingUrl = Url(LocalPort(reading));
    ASSERT_TRUE(G.WaitLog("* CONNECT: " + readingUrl));
    end.Make(idle);
    end.Make(reading);
    ASSERT_TRUE(G.WaitLog("* DONE: " + idleUrl + " => " + end.Done));
    ASSERT_TRUE(G.WaitLog("* DONE: " + readingUrl + " => " + end.Done));

    // The reading client gets everything, the line of its own end last.
    size_t bytes = 0;
    std::string in;
    EXPECT_EQ(ReadToEnd(reading, 20000, &bytes, &in), 0);
    const std::vector<std::string> lines = LogLines(in);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "* CONNECT: " + readingUrl);
    EXPECT_EQ(lines.back(), "* DONE: " + readingUrl + " => " + end.Done);
    close(reading);

    // The idle one's connection is reset: the gateway's socket is gone, with
    // what it held.
    EXPECT_TRUE(orvtest::WaitUntil([&] { return GatewaySockets(idle).empty(); }, 20000));
    EXPECT_EQ(ReadToEnd(idle, 20000, &bytes), ECONNRESET);
    close(idle);
  }
  EXPECT_EQ(G.Stop(), 0) << G.RunnerOutput();
}

TEST_F(ClientsTest, StopResetsClientsThatDoNotReadAndEndsTheStreamOfOneThatReads) {
  e2e::TClient filler;
  Connect(filler);
  std::vector<int> idle;
  for (int i = 0; i < 10; i++) {
    idle.push_back(ConnectRaw(4096));
    ASSERT_GE(idle.back(), 0);
  }
  Flood(filler, 10);
  const int reading = ConnectRaw();
  ASSERT_GE(reading, 0);
  ASSERT_TRUE(G.WaitLog("* CONNECT: " + Url(LocalPort(reading))));
  size_t bytes = 0;
  std::string in;
  int how = -1;
  std::thread reader([&] { how = ReadToEnd(reading, 60000, &bytes, &in); });
  EXPECT_EQ(G.Stop(), 0) << G.RunnerOutput();
  reader.join();
  EXPECT_EQ(how, 0);
  const std::vector<std::string> lines = LogLines(in);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "Bye!");
  close(reading);

  // Once the gateway has exited nothing is left of its sockets to the
  // clients that did not read: they were reset.
  for (int sock : idle) {
    EXPECT_TRUE(orvtest::WaitUntil([&] { return GatewaySockets(sock).empty(); }, 20000));
    EXPECT_EQ(ReadToEnd(sock, 20000, &bytes), ECONNRESET);
    close(sock);
  }
}

}  // namespace
}  // namespace clients
