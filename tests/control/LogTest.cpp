// The log: level filter, console echo, broadcast to clients, the log file,
// gathering over a pass and the file kept open.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <ctime>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "Harness.h"
#include "LogFile.h"
#include "Net.h"
#include "Proc.h"
#include "Wait.h"

namespace orvtest {
namespace {

const char* kStamp = "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d";


// The process's descriptors open on APath.
std::vector<int> DescriptorsOn(const std::string& APath) {
  std::map<int, std::string> open;
  Descriptors(getpid(), open);
  std::vector<int> fds;
  for (const auto& fd : open)
    if (fd.second == APath) fds.push_back(fd.first);
  return fds;
}

// One line logged on every channel: the text given to the log, the line a
// client receives, the line standard output and the file get.
struct TLogged {
  std::string Text, Sent, Written;
};

// Logs each case's text (through "%s", or as text when it holds a NUL) and
// checks every channel: one MSG_LOG frame per line for the client, the lines
// on standard output and in the file named by DebugFilename.
void ExpectLogged(FrameClient& AClient, const std::vector<TLogged>& ACases) {
  testing::internal::CaptureStdout();
  for (const TLogged& k : ACases) {
    if (k.Text.find('\0') == std::string::npos)
      orvctrl::Debug(1, "%s", k.Text.c_str());
    else
      orvctrl::DebugText(1, k.Text);
  }
  const std::string out = testing::internal::GetCapturedStdout();
  std::string expected;
  for (const TLogged& k : ACases) {
    TFrame f;
    ASSERT_TRUE(AClient.ReadFrame(&f, 5000));
    EXPECT_EQ(f.ID, orvctrl::MSG_LOG);
    EXPECT_EQ(f.Body.size(), k.Sent.size() + 1);
    EXPECT_TRUE(f.Body == LogBody(k.Sent)) << k.Text.size();
    expected += k.Written + "\n";
  }
  EXPECT_TRUE(out == expected);
  EXPECT_TRUE(WithoutStamps(ReadFile(orvctrl::DebugFilename)) == expected);
}

// Log lines a client received up to and including the line AUntil.
std::vector<std::string> LinesUntil(FrameClient& c, const std::string& AUntil) {
  std::vector<std::string> lines;
  TFrame f;
  while (c.ReadFrame(&f, 2000)) {
    EXPECT_EQ(f.ID, orvctrl::MSG_LOG);
    lines.push_back(f.Body);
    if (f.Body == LogBody(AUntil)) break;
  }
  return lines;
}

TEST_F(ControlTest, LogFilterDropsDetailOnlyWhileDebugIsOff) {
  auto c = Greeted();
  orvctrl::DebugFilename = Dir + "/gw.log";
  struct Case { int enable, level; bool passes; };
  const Case cases[] = {{0, 3, false}, {1, 3, true}, {0, 0, true}, {0, 5, true},
                        {0, 1, true},  {0, 2, true}, {0, 4, true}};
  std::vector<std::string> expected;
  std::string expectedOut;
  testing::internal::CaptureStdout();
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    orvctrl::DebugEnable = cases[i].enable;
    orvctrl::Debug(cases[i].level, "line %zu level %d", i, cases[i].level);
    std::string text = "line " + std::to_string(i) + " level " + std::to_string(cases[i].level);
    if (cases[i].passes) {
      expected.push_back(LogBody(text));
      expectedOut += text + "\n";
    }
  }
  orvctrl::DebugEnable = 0;
  orvctrl::Debug(1, "end");
  std::string out = testing::internal::GetCapturedStdout();
  expected.push_back(LogBody("end"));
  EXPECT_EQ(out, expectedOut + "end\n");
  EXPECT_EQ(LinesUntil(*c, "end"), expected);

  std::string file = ReadFile(Dir + "/gw.log");
  std::string pattern;
  for (const std::string& b : expected)
    pattern += std::string(kStamp) + ": " + b.substr(0, b.size() - 1) + "\n";
  EXPECT_TRUE(std::regex_match(file, std::regex(pattern))) << file;
}

TEST_F(ControlTest, LogCarriesLongLinesWholeAndTheNulInTheBody) {
  auto c = Greeted();
  orvctrl::DebugFilename = Dir + "/gw.log";
  const std::string texts[] = {std::string(99, 'a'), std::string(100, 'b'),
                               std::string(250, 'c'), "Bye!"};
  for (const std::string& t : texts) orvctrl::Debug(1, "%s", t.c_str());
  TFrame f;
  for (const std::string& t : texts) {
    ASSERT_TRUE(c->ReadFrame(&f, 2000));
    EXPECT_EQ(f.ID, orvctrl::MSG_LOG);
    EXPECT_EQ(f.Body, LogBody(t));
  }
  EXPECT_EQ(f.Payload.size(), 4u + 5u);  // "Bye!" and its NUL
  std::string file = ReadFile(Dir + "/gw.log");
  std::string pattern;
  for (const std::string& t : texts) pattern += std::string(kStamp) + ": " + t + "\n";
  EXPECT_TRUE(std::regex_match(file, std::regex(pattern))) << file;
}

TEST_F(ControlTest, LogFileAppendsEachLineAfterWhatIsThere) {
  std::string path = Dir + "/gw.log";
  { std::ofstream(path) << "earlier\n"; }
  orvctrl::DebugFilename = path;
  orvctrl::Debug(1, "first %d", 1);
  orvctrl::Debug(4, "WARNING: second");
  std::string file = ReadFile(path);
  EXPECT_TRUE(std::regex_match(
      file, std::regex(std::string("earlier\n") + kStamp + ": first 1\n" + kStamp +
                       ": WARNING: second\n")))
      << file;
}

TEST_F(ControlTest, LogFileInMissingFolderIsSkippedSilently) {
  orvctrl::DebugFilename = Dir + "/missing/gw.log";
  auto c = Greeted();
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  orvctrl::Debug(2, "ERROR: %s", "lost file");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR: lost file\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  TFrame f;
  ASSERT_TRUE(c->ReadFrame(&f, 2000));
  EXPECT_EQ(f.Body, LogBody("ERROR: lost file"));
  EXPECT_NE(access((Dir + "/missing").c_str(), F_OK), 0);
}

TEST_F(ControlTest, ServerCreationLineReachesConsoleAndFileButNoClient) {
  // Start-up order: the server logs its first line before it is the global one.
  auto early = Greeted();  // a client of the fixture's server, not the global one
  orvctrl::Server = nullptr;
  orvctrl::DebugFilename = Dir + "/gw.log";
  testing::internal::CaptureStdout();
  auto* second = new TTestServer(Base);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Creating OrvCTRL TCP server...\n");
  EXPECT_TRUE(std::regex_match(ReadFile(Dir + "/gw.log"),
                               std::regex(std::string(kStamp) +
                                          ": Creating OrvCTRL TCP server...\n")));
  orvctrl::Server = second;
  ASSERT_EQ(second->Listen(0), 0);
  FrameClient c([this] { Pump(); });
  ASSERT_TRUE(c.Connect("127.0.0.1", second->Port()));
  TFrame f;
  ASSERT_TRUE(c.ReadFrame(&f, 2000));
  EXPECT_EQ(f.Body, LogBody("* CONNECT: raw://127.0.0.1:" + std::to_string(c.LocalPort())));
  // The first server's client hears nothing of it: a line of that server's
  // own, sent after it, is the first frame the client gets.
  EXPECT_TRUE(FramesBefore(*early, "marker").empty());
  c.Close();
  second->Close();
  PumpUntil([&] { return second->Live() == 0; }, 2000);
  orvctrl::Server = Srv;
  delete second;
}

// Whatever a text holds, a line stays one line on every channel and steers
// no terminal or viewer: control bytes, C1 controls, bytes that are not valid
// UTF-8, the line and paragraph separators and the bidirectional controls are
// written as \xNN, each of their bytes; other UTF-8 stays. A backslash is
// \x5c, so that an escape names one byte only: the byte 0x01 and the text
// \x01 give two lines; a NUL logged as text is \x00.
TEST_F(ControlTest, LogWritesControlBytesAsEscapes) {
  auto c = Greeted();
  orvctrl::DebugFilename = Dir + "/gw.log";
  struct Case { std::string text, written; };
  const Case cases[] = {
      {"forged\n2020-01-01 00:00:00: Bye!", "forged\\x0a2020-01-01 00:00:00: Bye!"},
      {"\x1b[2J\r\t\x7f|\x01", "\\x1b[2J\\x0d\\x09\\x7f|\\x01"},
      {"csi \xc2\x9b" "2J \xc2\x80 \xc2\x9f", "csi \\xc2\\x9b2J \\xc2\\x80 \\xc2\\x9f"},
      {"raw \x9b stray \x80 \xbf \xfe \xff \xf5\x80\x80\x80",
       "raw \\x9b stray \\x80 \\xbf \\xfe \\xff \\xf5\\x80\\x80\\x80"},
      {"overlong \xc0\xaf \xc1\xbf \xe0\x80\xaf \xf0\x80\x80\xaf",
       "overlong \\xc0\\xaf \\xc1\\xbf \\xe0\\x80\\xaf \\xf0\\x80\\x80\\xaf"},
      {"surrogate \xed\xa0\x80 \xed\xbf\xbf beyond \xf4\x90\x80\x80",
       "surrogate \\xed\\xa0\\x80 \\xed\\xbf\\xbf beyond \\xf4\\x90\\x80\\x80"},
      {"cut \xe2\x82 \xf0\x9f\x98 end \xe2\x82", "cut \\xe2\\x82 \\xf0\\x9f\\x98 end \\xe2\\x82"},
      {"sep \xe2\x80\xa8|\xe2\x80\xa9", "sep \\xe2\\x80\\xa8|\\xe2\\x80\\xa9"},
      {"bidi \xe2\x80\xaa\xe2\x80\xae|\xe2\x81\xa6\xe2\x81\xa9",
       "bidi \\xe2\\x80\\xaa\\xe2\\x80\\xae|\\xe2\\x81\\xa6\\xe2\\x81\\xa9"},
      {"a\x01" "b", "a\\x01b"},
      {"a\\x01b", "a\\x5cx01b"},
      {"C:\\new\\ \\\\ \\u0041 \\", "C:\\x5cnew\\x5c \\x5c\\x5c \\x5cu0041 \\x5c"},
      {std::string("nul\0byte\0", 9), "nul\\x00byte\\x00"},
      // Their neighbours, and other UTF-8, stay as they are.
      {"caf\xc3\xa9 \xc3\xa4 \xe2\x82\xac \xe4\xb8\xad \xf0\x9f\x98\x80 \xc2\xa0 \xe2\x80\xa7 "
       "\xe2\x80\xaf \xe2\x81\xa5 \xe2\x81\xaa \xef\xbf\xbd \xf4\x8f\xbf\xbf ~",
       "caf\xc3\xa9 \xc3\xa4 \xe2\x82\xac \xe4\xb8\xad \xf0\x9f\x98\x80 \xc2\xa0 \xe2\x80\xa7 "
       "\xe2\x80\xaf \xe2\x81\xa5 \xe2\x81\xaa \xef\xbf\xbd \xf4\x8f\xbf\xbf ~"},
  };
  std::vector<TLogged> logged;
  for (const Case& k : cases) logged.push_back({"text: " + k.text, "text: " + k.written, "text: " + k.written});
  ExpectLogged(*c, logged);
}

// A line longer than one frame reaches the clients cut to fit it (never
// inside a UTF-8 character or an escape); standard output and the file get
// it whole.
TEST_F(ControlTest, LogLineLongerThanAFrameReachesClientsCut) {
  auto c = Greeted();
  orvctrl::DebugFilename = Dir + "/gw.log";
  const std::string fits(65530, 'f');
  const std::string longer(65531, 'x'), euro = std::string(65528, 'e') + "\xe2\x82\xac",
                    huge(200000, 'y');
  std::vector<TLogged> cases = {{fits, fits, fits},
                                {longer, std::string(65530, 'x'), longer},
                                {euro, std::string(65528, 'e'), euro},
                                {huge, std::string(65530, 'y'), huge}};
  // An escape of four bytes ending at every place around the cut.
  for (size_t lead = 65516; lead <= 65530; lead++) {
    const std::string a(lead, 'a');
    const std::string escaped = a + "\\x01" + "\\xc2\\x9b";
    size_t cut = lead + 12;  // escapes end at lead + 4, + 8 and + 12
    while (cut > 65530) cut -= 4;
    cases.push_back({a + "\x01\xc2\x9b", escaped.substr(0, cut), escaped});
  }
  ExpectLogged(*c, cases);
}

// While the log gathers, clients get each line at once, standard output and
// the file only at the flush, with the time stamp of the moment it was
// logged; lines before, during and after a spell of gathering keep their
// order on every channel.
TEST_F(ControlTest, GatheredLinesReachConsoleAndFileAtTheFlushInOrder) {
  auto c = Greeted();
  const std::string path = Dir + "/gw.log";
  orvctrl::DebugFilename = path;
  testing::internal::CaptureStdout();
  orvctrl::Debug(1, "before");
  EXPECT_EQ(WithoutStamps(ReadFile(path)), "before\n");

  orvctrl::DebugGather(true);
  const time_t loggedFrom = time(nullptr);
  orvctrl::Debug(1, "gathered %d", 1);
  const time_t loggedTo = time(nullptr);
  orvctrl::Debug(4, "WARNING: gathered %d", 2);
  TFrame f;
  for (const char* line : {"before", "gathered 1", "WARNING: gathered 2"}) {
    EXPECT_TRUE(c->ReadFrame(&f, 2000));
    EXPECT_EQ(f.Body, LogBody(line));
  }
  EXPECT_EQ(WithoutStamps(ReadFile(path)), "before\n");
  ASSERT_TRUE(orvtest::WaitUntil([&] { return time(nullptr) != loggedTo; }, 10000, std::chrono::milliseconds(20)));
  orvctrl::DebugFlush();
  orvctrl::Debug(1, "gathered 3");
  orvctrl::DebugGather(false);
  orvctrl::Debug(1, "after");

  const std::string lines = "before\ngathered 1\nWARNING: gathered 2\ngathered 3\nafter\n";
  EXPECT_EQ(testing::internal::GetCapturedStdout(), lines);
  const std::string file = ReadFile(path);
  EXPECT_EQ(WithoutStamps(file), lines);
  std::vector<std::string> stamps;
  for (time_t t = loggedFrom; t <= loggedTo; ++t) {
    char stamp[32];
    struct tm local;
    strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", localtime_r(&t, &local));
    stamps.push_back(std::string(stamp) + ": gathered 1\n");
  }
  EXPECT_TRUE(std::any_of(stamps.begin(), stamps.end(),
                          [&](const std::string& s) { return file.find(s) != std::string::npos; }))
      << file;
}

// What one pass gathers for the file is bounded: past 64 KiB it is written
// without waiting for the flush, all of it and in order.
TEST_F(ControlTest, GatheringWritesTheFileEarlyAtItsBound) {
  orvctrl::Server = nullptr;
  const std::string path = Dir + "/gw.log";
  orvctrl::DebugFilename = path;
  testing::internal::CaptureStdout();
  orvctrl::DebugGather(true);
  std::string logged;
  int lines = 0;
  while (ReadFile(path).empty() && lines < 200) {
    const std::string text = std::to_string(lines++) + " " + std::string(1000, 'g');
    orvctrl::Debug(1, "%s", text.c_str());
    logged += text + "\n";
  }
  EXPECT_GE(logged.size(), 60000u);
  EXPECT_LE(logged.size(), 70000u);
  EXPECT_EQ(WithoutStamps(ReadFile(path)), logged);
  orvctrl::Debug(1, "last");
  orvctrl::DebugGather(false);
  EXPECT_EQ(WithoutStamps(ReadFile(path)), logged + "last\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), logged + "last\n");
}

// The file stays open (one descriptor, not inherited by programs started
// later) and follows its path: renaming the file rotates the log, deleting
// it starts a new one, and running short of descriptors loses no line.
TEST_F(ControlTest, LogFileStaysOpenAndFollowsItsPath) {
  orvctrl::Server = nullptr;
  const std::string path = Dir + "/gw.log";
  orvctrl::DebugFilename = path;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  orvctrl::Debug(1, "one");
  orvctrl::Debug(1, "two");
  const std::vector<int> fds = DescriptorsOn(path);
  EXPECT_EQ(fds.size(), 1u);
  for (int fd : fds) EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);

  // No ASSERT while the streams are captured: what follows would be swallowed.
  EXPECT_EQ(rename(path.c_str(), (path + ".1").c_str()), 0);
  orvctrl::Debug(1, "three");
  EXPECT_EQ(unlink(path.c_str()), 0);
  orvctrl::Debug(1, "four");

  orvtest::TNoFreeDescriptors none;
  EXPECT_TRUE(none.Lowered());
  orvctrl::Debug(1, "five");
  EXPECT_TRUE(none.Restore());

  EXPECT_EQ(WithoutStamps(ReadFile(path + ".1")), "one\ntwo\n");
  EXPECT_EQ(WithoutStamps(ReadFile(path)), "four\nfive\n");
  EXPECT_EQ(DescriptorsOn(path).size(), 1u);
  // The old descriptor is closed on a thread of the log's own.
  EXPECT_TRUE(WaitUntil([&] { return DescriptorsOn(path + ".1").empty(); }, 5000));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "one\ntwo\nthree\nfour\nfive\n");
}

// A file that cannot be written is reported once per spell of failures, on
// standard error; the lines in between reach the file again.
TEST_F(ControlTest, UnwritableLogFileIsReportedOncePerSpell) {
  orvctrl::Server = nullptr;
  const std::string folder = Dir + "/logs", path = folder + "/gw.log";
  orvctrl::DebugFilename = path;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  orvctrl::Debug(1, "lost 1");
  orvctrl::Debug(1, "lost 2");
  EXPECT_EQ(mkdir(folder.c_str(), 0700), 0);
  orvctrl::Debug(1, "kept");
  const std::string kept = ReadFile(path);
  EXPECT_EQ(unlink(path.c_str()), 0);
  EXPECT_EQ(rmdir(folder.c_str()), 0);
  orvctrl::Debug(1, "lost 3");
  orvctrl::Debug(1, "lost 4");
  const std::string report = "Log file '" + path + "' cannot be written: No such file or directory\n";
  EXPECT_EQ(testing::internal::GetCapturedStderr(), report + report);
  EXPECT_EQ(WithoutStamps(kept), "kept\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "lost 1\nlost 2\nkept\nlost 3\nlost 4\n");
}

// Standard output never holds the log up: with a pipe that nobody reads, the
// file still gets every line, standard output the lines its queue holds, and
// once the reader drains it one line saying how many it missed. Text printed
// through stdio keeps its place among the lines.
TEST_F(ControlTest, UnreadStandardOutputLeavesLinesOutAndSaysHowMany) {
  orvctrl::Server = nullptr;
  orvctrl::DebugFilename = Dir + "/gw.log";
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  struct TRestore {
    int Saved = dup(1), Reader;
    ~TRestore() {
      orvctrl::DebugEvents(nullptr);
      fflush(stdout);
      dup2(Saved, 1);
      close(Saved);
      close(Reader);
    }
  } restore{dup(1), ends[0]};
  ASSERT_EQ(dup2(ends[1], 1), 1);
  close(ends[1]);
  orvctrl::DebugTakeStdout();
  orvctrl::DebugEvents(Base);

  // 100 lines of 60 kB, more than the pipe and the queue hold. A write that
  // blocked would stop the test here: the alarm ends it.
  alarm(60);
  orvctrl::Debug(1, "first");
  printf("printed\n");
  const int kLines = 100;
  const std::string fill(60000, 'p');
  std::string all = "first\nprinted\n";
  for (int i = 0; i < kLines; i++) {
    orvctrl::Debug(1, "%d %s", i, fill.c_str());
    all += std::to_string(i) + " " + fill + "\n";
  }
  alarm(0);
  EXPECT_EQ(WithoutStamps(ReadFile(Dir + "/gw.log")), all.substr(0, 6) + all.substr(14));

  // The reader comes back: the loop's write events drain the queue.
  std::string out;
  auto readUntil = [&](const std::string& AEnd) {
    return WaitUntil([&] {
      Pump();
      char buf[65536];
      ssize_t n;
      while ((n = read(restore.Reader, buf, sizeof buf)) > 0) out.append(buf, size_t(n));
      return out.size() >= AEnd.size() && out.compare(out.size() - AEnd.size(), AEnd.size(), AEnd) == 0;
    }, 20000);
  };
  ASSERT_EQ(fcntl(restore.Reader, F_SETFL, O_NONBLOCK), 0);
  ASSERT_TRUE(readUntil("(it was not read)\n")) << out.size();
  const size_t notice = out.rfind("WARNING: ");
  ASSERT_NE(notice, std::string::npos);
  const size_t kept = out.substr(0, notice).size();
  EXPECT_TRUE(out.compare(0, kept, all, 0, kept) == 0);  // whole lines, in order
  const int written = int(std::count(out.begin(), out.begin() + kept, '\n')) - 2;
  EXPECT_GT(written, 0);
  EXPECT_LT(written, kLines);
  EXPECT_EQ(out.substr(notice), "WARNING: " + std::to_string(kLines - written) +
                                    " log lines were left out of standard output (it was not read)\n");
  orvctrl::Debug(1, "after");
  ASSERT_TRUE(readUntil("(it was not read)\nafter\n"));
}

// A tmpfs of ASize mounted on APath in a mount namespace of the process's
// own; "" on success, else why it could not be made.
std::string MountSmallDisk(const std::string& APath, const std::string& ASize) {
  if (unshare(CLONE_NEWNS) != 0) return std::string("unshare(CLONE_NEWNS): ") + strerror(errno);
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return std::string("private mounts: ") + strerror(errno);
  if (mkdir(APath.c_str(), 0700) != 0) return std::string("mkdir: ") + strerror(errno);
  if (mount("tmpfs", APath.c_str(), "tmpfs", 0, ("size=" + ASize).c_str()) != 0)
    return std::string("mount tmpfs: ") + strerror(errno);
  return "";
}

// A full disk cuts a line short in the file; the first write after space
// frees ends that line first, so every later line starts on its own.
TEST_F(ControlTest, FullDiskLeavesNoLineJoinedToAnother) {
  const std::string disk = Dir + "/disk", path = disk + "/gw.log", filler = disk + "/filler";
  ORV_SKIP_OR_FAIL(MountSmallDisk(disk, "64k"), "the full-disk test needs a tmpfs of its own (root)");
  struct TUnmount {
    std::string Path;
    ~TUnmount() { umount2(Path.c_str(), MNT_DETACH); }
  } unmount{disk};
  orvctrl::Server = nullptr;
  orvctrl::DebugFilename = path;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  orvctrl::Debug(1, "first");
  // The filler takes all the space, then gives three pages back.
  const int fd = open(filler.c_str(), O_WRONLY | O_CREAT, 0600);
  const std::string page(4096, 'z');
  off_t size = 0;
  while (write(fd, page.data(), page.size()) == ssize_t(page.size())) size += 4096;
  EXPECT_EQ(ftruncate(fd, size - 3 * 4096), 0);
  close(fd);

  // 1522 bytes a line: the disk fills inside one, never at its end.
  std::vector<std::string> texts;
  for (int i = 0; i < 12; i++) {
    texts.push_back("line " + std::to_string(i + 10) + " " + std::string(1492, 'L'));
    orvctrl::Debug(1, "%s", texts.back().c_str());
  }
  EXPECT_EQ(unlink(filler.c_str()), 0);
  orvctrl::Debug(1, "after 1");
  orvctrl::Debug(1, "after 2");
  testing::internal::GetCapturedStdout();
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_EQ(errors, "Log file '" + path + "' cannot be written: No space left on device\n");

  // "first", whole lines, the one line the disk cut short, then the lines
  // after the spell, each whole and on its own.
  const std::vector<std::string> lines = LogLines(path);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines.front(), "first");
  EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
            (std::vector<std::string>{"after 1", "after 2"}));
  const std::string file = ReadFile(path);
  size_t whole = 0, cut = 0;
  std::istringstream in(file);
  for (std::string line; std::getline(in, line);) {
    const std::string text = StampAt(line) ? line.substr(kStampLength) : "";
    if (std::find(texts.begin(), texts.end(), text) != texts.end()) {
      whole++;
    } else if (text != "first" && text != "after 1" && text != "after 2") {
      cut++;
      EXPECT_LT(line.size(), kStampLength + texts[0].size()) << line.substr(0, 40);
    }
  }
  EXPECT_EQ(cut, 1u);
  EXPECT_GE(whole, 8u);
  EXPECT_EQ(file.back(), '\n');
}

}  // namespace
}  // namespace orvtest
