// Event-driven TCP sessions and listening servers on the shared event loop.
//
// A TSession wraps one connected socket in one persistent read event. Every
// chunk that arrives goes to WriteHandler; a read time-out can end a quiet
// session; SendBuffer appends to a bounded per-session queue that the
// session's write event sends in order: right after the current callback
// (so everything written to a session in one callback leaves in one send),
// then whenever the socket is writable again. Unsent bytes are bounded per
// session (MaxSendQueue) and over all sessions (MaxSendQueueTotal). A session
// ends in a deferred way: Close() only marks it and re-activates its event,
// and the loop ends it once the current callback has returned. Every end
// calls DoneHandler exactly once (result code, text in FErrorStr), then the
// layer deletes the session: create sessions with new and never delete one
// that the layer drives. The socket of an ended session is shut down for
// sending and closed once its peer has taken everything; what the peer has
// not taken a second later is dropped with a reset, as at once after an
// overflow or when the session's queue held bytes its socket refused
// (Session2Close.cpp).
//
// Session-done results:
//    1  "Connection closed by remote host"         the peer closed
//    0  "Connection closed"                        Close() was requested
//   -1  "Connection timed out after %d000 milliseconds"   read time-out
//   -2  "Select/poll event loop failed"            a receive failed
//   -3  the resolver's text (URL argument: Host)   name resolution failed
//  -28  "Connection timed out after %ld000 milliseconds"  connect time-out
//  -errno  the system's text                       an outgoing connect failed
//   n   the given text (<= 255 chars)              Close(n, text), n != 0
//
// TServer is the abstract listening server: it accepts on one IPv4 port
// (platform/listener.h) and hands each socket to CreateSession.
//
// Everything runs on the thread of the event loop; nothing is locked.
#pragma once

#include <sys/time.h>
#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <set>
#include <string>

#include <event2/util.h>

struct addrinfo;
struct event;
struct event_base;
struct evdns_base;

namespace orvtcp2 {

class TSession;

// The URL of a peer: "raw://" + AAddr + ":" + APort in decimal.
std::string RawUrl(const std::string& AAddr, int APort);

// Allocator of the send queues: a buffer of 80 kB or more (more than one
// frame of the largest size) is a mapping of its own, so capacity never
// written costs no memory and a freed buffer goes back to the system at
// once; smaller ones come from the heap.
struct TQueueAllocator {
  typedef char value_type;
  template <class U>
  struct rebind {
    typedef TQueueAllocator other;
  };
  char* allocate(size_t ASize);
  void deallocate(char* ABuffer, size_t ASize);
  bool operator==(const TQueueAllocator&) const { return true; }
  bool operator!=(const TQueueAllocator&) const { return false; }
};
typedef std::basic_string<char, std::char_traits<char>, TQueueAllocator> TQueueBuffer;

// The argument of one outgoing connect event; made by RawConnect, deleted
// after the event's one run (or with the session when it never runs).
struct TRawConEventData {
  TSession* Session;  // the connecting session
  bool ErrorFlag;     // the connect failed at once; reported on the first run
  int ErrNo;          // the socket error of the connect call
  int Timeout;        // read time-out once connected (for RawReuseCreate)

  TRawConEventData(TSession* ASession, bool AErrorFlag, int AErrNo, int ATimeout)
      : Session(ASession), ErrorFlag(AErrorFlag), ErrNo(AErrNo), Timeout(ATimeout) {}
};

class TSession {
 private:
  event* FRawEvent = nullptr;  // persistent read event; owned
  event* FRawConEvent = nullptr;  // pending outgoing connect event; owned
  int FTimeout = -1;  // read time-out in seconds; <= 0: none
  bool FReadPaused = false;  // PauseRead(true): the read event is not added
  time_t FRawTickTimeout = 0;  // second at which the outgoing connect started
  int FDnsCnt = 2;  // lookups left for the pending name
  std::string FDnsAddr;    // name being resolved
  std::string FDnsIP;      // dotted IPv4 address it resolved to
  int FDnsPort = 0;  // port to connect to after resolution
  int FDnsTimeout = 0;  // read time-out once the resolved connection stands

 protected:
  int FSock = 0;  // the socket; 0 = none
  bool FCloseReq = false;  // Close() was requested
  int FErrorNum = 0;  // error number given to Close(int, text); 0 = none
  char FErrorStr[256] = {};  // why the session ended (see the table above)
  // > 0: when the queue would grow past this many bytes inside a callback,
  // what it holds is sent at once instead of after the callback; 0: never.
  size_t FSendEarlyAt = 0;

 public:
  std::string Url;   // e.g. "raw://10.0.0.7:51000"
  std::string Prot;  // scheme of Url, at most 9 characters
  std::string Host;  // host of Url, at most 99 characters
  int Port = 0;  // port of Url; 0 when none
  std::string Page;  // text after the port's "/", at most 99 characters
  void* UserData = nullptr;  // for the session's user; the layer never touches it

 private:
  static timeval FLibeventTimeout;  // the base's common 5 s read time-out

 protected:
  static int FInstanceCount;  // live session objects

 public:
  static event_base* FBase;       // the shared event base (Init)
  static evdns_base* FDnsBase;    // resolver for Connect; null: addresses only
  static bool Verbose;            // print the "[V]" trace lines
  static int DefaultConnectTimeout;  // seconds an outgoing connect may take (5)
  static int DefaultTimeout;         // not read by the layer (60)
  static int DefaultRawTimeout;      // read time-out for ATimeout 0 (5)
  static size_t MaxSendQueue;        // bytes a session may hold unsent (4 MiB)
  static size_t MaxSendQueueTotal;   // bytes all sessions together may hold unsent (64 MiB)

  // Gives the layer its event base (only while none is set) and registers
  // the common read time-out on it.
  static void Init(event_base* ABase);
  // As Init(ABase), then sets the resolver for outgoing connections.
  static void Init(event_base* ABase, evdns_base* ADnsBase);
  // Forgets the event base.
  static void Cleanup();

  // A session without socket or event.
  TSession();
  // An outgoing session: starts connecting to AUrl at once (see Connect).
  TSession(const std::string& AUrl, int ATimeout);
  // A session for a connected socket, named AUrl; ATimeout 0 = default.
  // Throws std::runtime_error, the socket still the caller's, when the
  // socket's read event cannot be made.
  TSession(int ASock, int ATimeout, const std::string& AUrl);
  // As above, named "raw://" + AAddr + ":" + APort.
  TSession(int ASock, int ATimeout, const std::string& AAddr, int APort);

 private:
  static void RawEventCallback(evutil_socket_t fd, short kind, void* userp);
  static void RawConEventCallback(evutil_socket_t fd, short kind, void* userp);
  static void DnsEventCallback(int errcode, addrinfo* addr, void* ptr);
  static void DnsDeferCallback(evutil_socket_t fd, short kind, void* userp);
  static void SendEventCallback(evutil_socket_t fd, short kind, void* userp);

  // Handles the end of the connect wait; 0 keeps the session, -1 ends it.
  virtual int RawConEventWrapper(intptr_t fd, short kind, bool AErrFlag, int AErrNo,
                                 int ATimeout);
  // Handles a lookup's answer; 0 keeps the session, -1 ends it.
  virtual int DnsEventWrapper(int errcode, addrinfo* addr);
  // Resets socket, URL port, events, time-out, close state and lookup count.
  virtual void ZeroMembers();
  // Starts one asynchronous lookup of AAddr.
  virtual void DnsReq(const std::string& AAddr, int APort, int ATimeout);

 protected:
  // Binds the session to a connected socket named AUrl.
  virtual void Create(int ASock, const std::string& AUrl, int ATimeout);
  // Resolves AAddr when the layer has a resolver, else connects to it.
  virtual void PreRawConnect(const std::string& AAddr, int APort, int ATimeout);
  // Starts a non-blocking connect to the dotted IPv4 address AAddr.
  virtual void RawConnect(const std::string& AAddr, int APort, int ATimeout);
  // Creates and adds the read event with its read time-out.
  virtual void RawReuseCreate(int ATimeout);
  // One firing of the read event: read step, then end step; < 0 ends it.
  virtual int RawEventWrapper(intptr_t fd, short kind);
  // Reads what is waiting and hands it to WriteHandler; -1 ends the session.
  virtual int RawEventWrapper_EV_READ(intptr_t fd, short kind);
  // Ends the session for a time-out or a close request; always -1.
  virtual int RawEventWrapper_EV_TIMEOUT(intptr_t fd, short kind);

 public:
  virtual ~TSession();
  // Starts an outgoing connection to AUrl unless the session has a socket.
  virtual void Connect(const std::string& AUrl, int ATimeout);
  virtual int GetTimeout();
  // Receives size * nmemb bytes read from the socket (valid during the call).
  virtual size_t WriteHandler(void* data, size_t size, size_t nmemb);
  // Never called by the layer.
  virtual size_t ReadHandler(void* data, size_t size, size_t nmemb);
  // The session ended with ARes (text in FErrorStr); deleted right after.
  virtual void DoneHandler(const std::string& AUrl, int ARes);
  // An outgoing connection stands.
  virtual void RawConnectHandler(const std::string& AUrl);
  // Queues ASize bytes; they leave in order once the current callback has
  // returned (in the same pass of the loop), together with whatever else was
  // queued meanwhile (earlier, once more than FSendEarlyAt would be held);
  // what the socket does not take then waits until it is writable. Bytes
  // still queued when the loop has stopped leave with DrainSendQueues (the
  // log's last lines are written after the loop has stopped). Returns ASize,
  // or -1 (all bits set) when there is no socket or buffer, a send failed, or
  // the bytes the socket refuses would pass MaxSendQueue (or no memory can
  // be had for them): the session is then closed with -4 "Send queue
  // overflow". Bytes that would pass
  // MaxSendQueueTotal are first offered to the sockets of every session
  // holding some; what the sockets refuse then closes, the same way, the
  // session whose socket refuses the most (this one or another) until the
  // bytes fit; -1 when it was this one. An overflow close resets the
  // connection, so the kernel frees the socket's buffers at once.
  virtual size_t SendBuffer(const char* ABuffer, size_t ASize);
  // As SendBuffer with the ACount pieces joined, each copied once: a frame
  // of head, body and check bytes is queued without being built first.
  size_t SendBuffers(const iovec* AParts, int ACount);
  virtual size_t SendString(const std::string& AStr);
  // Deferred close: the session ends with 0 "Connection closed" once the
  // current callback has returned, also while an outgoing connect is still
  // pending. Nothing happens without a socket (a name still resolving).
  virtual void Close();
  // Deferred close with a result (0 acts as Close()) and a text (cut to 255).
  virtual void Close(int AErrorNum, const std::string& AErrorStr);

  // Stops (true) or resumes (false) reading the socket. Sends and closes go
  // on meanwhile; what the peer sends waits in the kernel, whose receive
  // window then fills and slows the peer down. No effect without a read event.
  void PauseRead(bool APause);
  bool ReadPaused() const { return FReadPaused; }

  // Bytes queued and not yet taken by the socket.
  size_t SendQueueSize() const { return FSendQueue.size() - FSendHead; }
  // Bytes queued over all sessions.
  static size_t SendQueueTotal();
  // For the end of the process, once the loop has stopped: sends what every
  // session holds, then ends its sending side and waits for the peer to take
  // everything, up to ATimeoutMs in all (sockets of ended sessions still
  // lingering too); the sockets whose peers have not taken everything by then
  // are reset when they close (the lingering ones at once). Later sends
  // leave at once. Without a call it runs at exit with 0 (one non-blocking
  // try).
  static void DrainSendQueues(int ATimeoutMs);

 private:
  void ParseUrl();
  // Adds the read event with the session's read time-out.
  void AddRawEvent();
  void SetErrorStr(const char* AFormat, ...);
  void DropSendQueue();
  // Frees the queue's buffer. A heap buffer goes back to the heap for
  // reuse; how much freed memory the heap keeps is the program's setting.
  void FreeSendQueue();
  // Sends what the socket takes; 0, or -1 when a send failed. A drained
  // buffer above KeepAt is freed unless AKeepBuffer.
  int FlushSendQueue(bool AKeepBuffer = false);
  // FlushSendQueue; when a send failed, the session is marked broken, its
  // queue dropped, and the result is false.
  bool SendQueued(bool AKeepBuffer = false);
  // Until ANeed more bytes (already refused by this session's socket) fit
  // MaxSendQueueTotal: offers the queues whose bytes no socket refused in
  // this pass of the loop, then closes the sessions whose sockets refuse the
  // most; false when this session was closed.
  bool MakeRoom(size_t ANeed);
  // Drops the queue and closes the session with -4 "Send queue overflow";
  // the socket's close will be abortive.
  void Overflow();
  // The current pass of the event loop: it lasts until the callbacks already
  // due have run (outside the loop, until the loop runs again).
  static uint64_t Pass();
  // The pass a refusal seen now belongs to, while MakeRoom tracks one; else
  // 0, so MakeRoom offers the queue again.
  static uint64_t RefusalPass();
  static void EndPass(evutil_socket_t fd, short kind, void* userp);
  // One send of the pieces: the bytes taken, 0 when the socket would block,
  // -1 on an error.
  ssize_t SendNow(const iovec* AParts, int ACount);
  void ScheduleFlush();
  void Untrack();
  // Forgets every session's place in the queue of flushes (the stop's drain).
  static void ForgetQueued();
  // The list of all sessions, for the stop's drain: joined as a
  // constructor's last step, left by the destructor.
  void Link();
  void Unlink();
  // Closes FSock (now, with a reset when AReset, or once its peer has taken
  // everything) and clears it.
  void CloseSocket(bool AReset);
  // Settles the sockets still lingering: closed if taken, else reset.
  static void EndLingering();
  void FailConnect(int ARes);
  void CancelPending();

  struct TDnsTicket;  // one pending lookup (Session2Connect.cpp)
  struct TQueued;     // the sessions holding unsent bytes (Session2Queue.cpp)
  static TQueued FQueued;
  static uint64_t FPass;      // number of the current pass (Pass)
  static bool FPassEnding;    // the event that ends the current pass is due
  static bool FExited;        // the stop's drain has run: no loop is to come
  static TSession* FFirstLive;  // every session object (Link)

  event* FSendEvent = nullptr;   // write event while the queue holds bytes; owned
  TQueueBuffer FSendQueue;       // unsent bytes from FSendHead on
  size_t FSendHead = 0;
  bool FSendOverflow = false;    // the queue overflowed; the session is closing
  bool FSendFailed = false;      // a send failed: the connection is broken
  bool FSendWaiting = false;     // the socket took less than offered; until the write event
  uint64_t FSendRefusedIn = 0;   // pass in which the socket refused what the queue holds; 0: unknown, or bytes added since
  size_t FQueuedIndex = static_cast<size_t>(-1);  // slot in FQueued; -1: none
  bool FSendShut = false;        // the stop's drain has ended the sending side
  TSession* FPrevLive = nullptr;  // neighbours in the list of all sessions
  TSession* FNextLive = nullptr;
  TDnsTicket* FDnsTicket = nullptr;  // pending lookup; cancelled on delete
  event* FDnsDeferEvent = nullptr;   // delivers an answer that came inside DnsReq
};

// The abstract listening server: one IPv4 port, one persistent accept event.
class TServer {
 public:
  int Timeout = 0;  // for the user; not read by the class
  bool Listening = false;  // from a successful Listen to the next Close
  char ErrorStr[256] = {};  // text of the last socket error (GetLastError)

 protected:
  std::set<TSession*> FSessions;  // registered sessions; not owned
  event_base* FBase = nullptr;
  event* FEvent = nullptr;  // the accept event, while listening
  event* FResume = nullptr;  // brings FEvent back after an accept pause, while listening
  int FSock = 0;  // the listening socket, while listening

 public:
  explicit TServer(event_base* ABase);
  virtual ~TServer();

  // 0: listening on APort; -1: listening already; else minus the socket
  // error of the failed step (-ENOMEM when the accept event cannot be
  // made), its text in ErrorStr.
  int Listen(int APort);
  // Stops listening and asks every registered session to close.
  void Close();
  void AddSession(TSession* ASession);
  void RemoveSession(TSession* ASession);

 protected:
  static void AcceptCallback(evutil_socket_t fd, short kind, void* userp);
  // Accepts the waiting connections (at most 64) and hands each to
  // CreateSession. A failed accept prints "ERROR on accept, <text>"; when it
  // lacked descriptors or memory, listening pauses for a second.
  void AcceptWrapper(intptr_t fd, short kind);
  // The last socket error; its text goes to ErrorStr.
  int GetLastError();

 private:
  // Makes the session for an accepted socket named AUrl ("raw://a.b.c.d:port").
  virtual void CreateSession(int ASock, const std::string& AUrl, TServer* AServer) = 0;
  // One accepted connection to CreateSession; false once the server is closed.
  static bool AcceptOne(int ASock, const char* AAddr, unsigned APort, void* AServer);
};

}  // namespace orvtcp2
