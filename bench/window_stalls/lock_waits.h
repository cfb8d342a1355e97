// SPDX-License-Identifier: GPL-2.0-or-later
// How long one thread (the windows' main thread) has been blocked waiting on another: in a
// mutex or read-write lock another thread holds, a condition variable, a semaphore, a join,
// or a futex wait made directly (Qt's and GLib's own mutexes, one-time initialisation,
// std::atomic waits). The program's own definitions of those entry points stand in front of
// the C library's: each passes the call on and, on the watched thread, times the part that
// blocked. A lock taken at once (its try succeeds) costs no timing.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// The calling thread is the one watched from now on.
void lockWaitsWatchThisThread(void);
// The seconds the watched thread has spent blocked so far, but for the waits of Qt's own
// painting.
double lockWaitSeconds(void);
// The seconds it has spent waiting for the parts of an image Qt's painting handed Qt's thread
// pool (QtGui cuts a large fill, scaling or conversion into bands drawn there, and waits for
// them; a busy processor makes that wait): no lock of the program's, reported apart.
double paintWaitSeconds(void);
// The seconds it has spent in the event loop's own wait for events (poll).
double idleSeconds(void);
// Each wait of the watched thread longer than `seconds` is named on the standard error with
// its stack (0: none is).
void lockWaitsTellLongerThan(double seconds);

#ifdef __cplusplus
}
#endif
