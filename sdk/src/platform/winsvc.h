// Service-manager layer: the service control calls of the program, on Linux.
//
// The service manager is systemd or anything else that speaks its notify
// protocol (the project's own tools/service-runner does). A process started
// with NOTIFY_SOCKET in its environment is "started by the service manager":
//
//  - StartServiceCtrlDispatcherA runs the table's first service entry on a
//    thread of its own and serves control requests on the calling thread
//    until that entry has returned. SIGTERM is SERVICE_CONTROL_STOP.
//  - A stop request goes to the handler that RegisterServiceCtrlHandlerExA
//    registered once the last status report accepts SERVICE_ACCEPT_STOP; one
//    that comes earlier (no handler yet, or start pending) is kept until
//    then, and one that comes while the service is stopping is dropped.
//  - SetServiceStatus sends each report with sd_notify: SERVICE_RUNNING as
//    "READY=1", SERVICE_STOP_PENDING as "STOPPING=1", and every report with a
//    "STATUS=" text naming the state (see ServiceStateText); a RUNNING report
//    adds the detail that SetServiceStatusDetail last gave ("Running, ...").
//
// SIGTERM must be blocked in every thread so that only the dispatcher takes
// it: when NOTIFY_SOCKET is set, loading this layer blocks SIGTERM in the
// process before main runs, so threads made later inherit the mask and a
// stop that arrives during start-up waits for the dispatcher.
//
// Without NOTIFY_SOCKET the dispatcher fails at once (the program was not
// started by the service manager) and SIGTERM keeps its default action.
#pragma once

#include <cstdint>

typedef uint32_t DWORD;
typedef int BOOL;
typedef char* LPSTR;
typedef LPSTR LPTSTR;
typedef const char* LPCSTR;
typedef void* LPVOID;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
#ifndef WINAPI
#define WINAPI
#endif
#ifndef NO_ERROR
#define NO_ERROR 0
#endif

// Service types.
#define SERVICE_WIN32_OWN_PROCESS 0x00000010

// Service states.
#define SERVICE_STOPPED 1
#define SERVICE_START_PENDING 2
#define SERVICE_STOP_PENDING 3
#define SERVICE_RUNNING 4
#define SERVICE_CONTINUE_PENDING 5
#define SERVICE_PAUSE_PENDING 6
#define SERVICE_PAUSED 7

// Controls a service may accept (bit mask).
#define SERVICE_ACCEPT_STOP 0x00000001
#define SERVICE_ACCEPT_PAUSE_CONTINUE 0x00000002
#define SERVICE_ACCEPT_SHUTDOWN 0x00000004

// Control requests.
#define SERVICE_CONTROL_STOP 0x00000001
#define SERVICE_CONTROL_PAUSE 0x00000002
#define SERVICE_CONTROL_CONTINUE 0x00000003
#define SERVICE_CONTROL_INTERROGATE 0x00000004
#define SERVICE_CONTROL_SHUTDOWN 0x00000005

// Error codes this layer leaves in errno-free form (see GetServiceLastError).
#define ERROR_INVALID_HANDLE 6
#define ERROR_INVALID_PARAMETER 87
#define ERROR_SERVICE_ALREADY_RUNNING 1056
#define ERROR_FAILED_SERVICE_CONTROLLER_CONNECT 1063

// One status report.
struct SERVICE_STATUS {
  DWORD dwServiceType;              // SERVICE_WIN32_OWN_PROCESS
  DWORD dwCurrentState;             // one of the SERVICE_* states
  DWORD dwControlsAccepted;         // SERVICE_ACCEPT_* mask
  DWORD dwWin32ExitCode;            // 0 while all is well
  DWORD dwServiceSpecificExitCode;  // 0
  DWORD dwCheckPoint;               // progress counter while pending
  DWORD dwWaitHint;                 // expected ms until the next report
};
typedef SERVICE_STATUS* LPSERVICE_STATUS;

// Opaque handle to the status channel of the one service of the process.
typedef struct SERVICE_STATUS_HANDLE__* SERVICE_STATUS_HANDLE;

// A service's main function, run on the dispatcher's service thread.
typedef void(WINAPI* LPSERVICE_MAIN_FUNCTIONA)(DWORD dwNumServicesArgs, LPSTR* lpServiceArgVectors);
// An extended control handler, run on the dispatcher's (calling) thread.
typedef DWORD(WINAPI* LPHANDLER_FUNCTION_EX)(DWORD dwControl, DWORD dwEventType, LPVOID lpEventData,
                                              LPVOID lpContext);

// One entry of the dispatch table; the table ends with an all-null entry.
struct SERVICE_TABLE_ENTRYA {
  LPSTR lpServiceName;
  LPSERVICE_MAIN_FUNCTIONA lpServiceProc;
};

// Runs table[0]'s entry and serves control requests until it has returned.
// FALSE at once when NOTIFY_SOCKET is not set, the table is empty or a
// dispatcher is already running.
BOOL StartServiceCtrlDispatcherA(const SERVICE_TABLE_ENTRYA* lpServiceStartTable);

// Registers the control handler of the service and gives its status handle;
// null (with ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) without NOTIFY_SOCKET.
// Works outside a dispatcher too, so a test may run a service entry itself.
SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerExA(LPCSTR lpServiceName, LPHANDLER_FUNCTION_EX lpHandlerProc,
                                                    LPVOID lpContext);

// Sends one report to the notify socket; FALSE on a null handle, a null
// record or a failed send.
BOOL SetServiceStatus(SERVICE_STATUS_HANDLE hServiceStatus, LPSERVICE_STATUS lpServiceStatus);

// The code of the last failure of the calls above on this thread.
DWORD GetServiceLastError();

// The "STATUS=" text of a state ("Start pending", "Running", ...).
const char* ServiceStateText(DWORD state);

// Sets the detail that follows ", " in the "STATUS=" text of every RUNNING
// report from now on (empty: none). While the last report was RUNNING, the
// new text goes out at once as a "STATUS=" report of its own. Any thread.
void SetServiceStatusDetail(const char* detail);
