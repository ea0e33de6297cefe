// sandbox.h - the confinement under which tarnel-decode runs image handlers on untrusted files.
//
// The helper calls ConfineDecoder once, after the toolkit is up and the shared pixel file is
// mapped, and before it reads its first request. From then on the process cannot open a file by
// name, start a program or another process, create or connect a socket, trace another process,
// make memory executable, write anywhere but its standard output and error, or grow any file but
// the pixel file; a call outside what decoding needs kills the process (SIGSYS). It may start
// threads of its own, as the HEIF decoders do, which share all of this. Its address space
// (beyond what it has mapped), its CPU time and the size of the files it writes are bounded, and it
// leaves no core dump. Nothing of this can be undone.
#pragma once

#include "decode_protocol.h"

#include <sys/resource.h>

#include <csignal>

// Built with TARNEL_SANDBOX_REPORT, a refused call does not kill the process at once: it names the
// call on standard error ("the sandbox refused system call 41 (socket)") and exits with this
// status, 128 + SIGSYS as a shell shows a death by that signal.
constexpr int kRefusedCallExitStatus = 128 + SIGSYS;

// False if any limit or the filter could not be applied: the caller must then decode nothing.
bool ConfineDecoder();

// CPU time, user and system, that this process has used so far.
long CpuSecondsUsed();
