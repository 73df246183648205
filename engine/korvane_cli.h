// The korvane command line around the conversion engine: help and version texts, the run's
// message on stderr and the exit status by class of result.
#pragma once

#include <cstdint>
#include <cstdio>

// Engine results the exit status sorts besides the option code of the parser.
inline constexpr int kEngineErrInput = -70;    // a row could not be read
inline constexpr int kEngineErrOutput = -71;   // the output file could not be opened
inline constexpr int kEngineErrAborted = -84;  // the abort callback stopped the run
// Image-source codes reach the caller lowered by this offset (kSrcErrUnknownType, -20, as -10020),
// so every code from kEngineSourceLowest to kEngineSourceHighest is an input failure.
inline constexpr int kEngineSourceOffset = 10000;
inline constexpr int kEngineSourceHighest = -kEngineSourceOffset - 1;
inline constexpr int kEngineSourceLowest = -2 * kEngineSourceOffset + 1;

// Exit statuses, one per class of result.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitOptions = 1;        // the arguments were refused
inline constexpr int kExitInput = 2;          // the input could not be read or is not supported
inline constexpr int kExitOutput = 5;         // the output could not be written
inline constexpr int kExitOther = 15;         // any other failure
inline constexpr int kExitInterrupted = 130;  // stopped by the abort flag (SIGINT)
// A run stopped by a signal exits with this base plus the signal's number, as a shell reports a
// command that a signal ended (SIGINT 130, SIGHUP 129, SIGTERM 143).
inline constexpr int kExitSignalBase = 128;
// The highest signal number the base can carry within an exit status.
inline constexpr int kExitSignalHighest = 127;

// An engine run: argument vector, abort callback, out: pages compressed, out: the run's first
// failure message (kMessageSize bytes, empty when there is none). 0 or a negative code.
typedef int (*KorvaneEngine)(int argc, const char *const *argv, int (*abort_callback)(void),
                             uint32_t *pages, char *message);

// The exit status of an engine result. An interrupted run exits with kExitInterrupted, or with
// kExitSignalBase + stop_signal where the signal that stopped it is known (stop_signal from 1 to
// kExitSignalHighest; 0 or any other value: not known).
int KorvaneExitStatus(int result, int stop_signal = 0);

// Prints the option summary.
void PrintKorvaneHelp(FILE *out);
// Prints the program name and version.
void PrintKorvaneVersion(FILE *out);

// What err is told when a signal that ends the run came only once its output was being made.
inline constexpr const char kMsgEndedAfterOutput[] =
    "\tThe run was interrupted after its output was written whole.\n";

// The whole command: "--help", "-h" or "--version" as the first argument print to out and give
// kExitSuccess; otherwise the engine runs, its message (if any) goes to err, both streams are
// flushed and the exit status of its result is returned. stop_signal (may be null) tells an
// interrupted run which signal stopped it, for its exit status; it is asked only then, so an
// abort callback that merely reports a stop still gives kExitInterrupted. end_signal (may be
// null) is asked only once the engine has succeeded: a signal number from 1 to
// kExitSignalHighest names a signal that ends the run and came after its last poll, when the
// output was being made; the run then ends with kExitSignalBase + that number and
// kMsgEndedAfterOutput, its output whole.
int KorvaneRun(int argc, const char *const *argv, KorvaneEngine engine, int (*abort_callback)(void),
               FILE *out, FILE *err, int (*stop_signal)(void) = nullptr,
               int (*end_signal)(void) = nullptr);
