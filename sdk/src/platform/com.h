// COM on Linux: there is nothing to initialise; the calls only keep the
// callers reading as they do on the platform they came from.
#pragma once

#ifndef ORV_HRESULT_DEFINED
#define ORV_HRESULT_DEFINED
typedef long HRESULT;
#endif
#ifndef S_OK
#define S_OK 0L
#endif

// Initialises COM for the calling thread: a no-op that succeeds.
inline HRESULT CoInitialize(void* /*pvReserved*/) { return S_OK; }
// Leaves COM on the calling thread: a no-op.
inline void CoUninitialize() {}
