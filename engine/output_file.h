// How an output document reaches its file. korvane, the batch driver and the desktop worker all
// write through the engine, and the engine writes every output through these calls:
//
// - A regular file with one name (or a new file) is replaced atomically: the document goes into
//   a temporary file in the target's folder (unnamed until it is complete where the system has
//   O_TMPFILE, so that a killed run leaves nothing behind), which is synced and renamed over the
//   target. The replacement keeps the old file's permission bits, and its owner and group where
//   the process may set them (its attributes on Windows).
// - A symbolic link is followed to the file it ends at, which is replaced (or created, for a
//   dangling link); the link stays a link.
// - A regular file with several hard links keeps its identity: the document goes into a
//   temporary first and is then copied into the file, whose new length is reserved before the
//   first byte goes in, so that a full disk leaves the old document whole. The copy runs with
//   every signal held back that can be, but the fault signals (POSIX): a stop reported before
//   it starts leaves the old document (EINTR, `stopped` set), and a signal that comes once it
//   has started waits until the new document is whole in the file and its temporary gone, and
//   is then delivered; only SIGKILL, a crash or a power cut can leave the file mixed.
// - A FIFO, a device or a socket is written in place, never renamed over.
//
// An existing file the user may not write to is refused, like a folder that is missing or not
// writable, before anything is read: the temporary exists from the start of the run. So is a
// file of another user in a sticky folder (such as the system's temporary folder), which the
// system lets nobody but its owner, the folder's owner or a process with CAP_FOWNER replace.
//
// An open or write of a FIFO or device that a signal cuts short (EINTR) is made again unless the
// stop callback given to OpenOutputFile reports a stop; then the call fails with EINTR and
// `stopped` is set, so that a SIGINT ends a run blocked on a FIFO without a reader or with a
// stalled one. The copy into a hard-linked file is never stopped halfway.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

enum class OutputKind {
    kReplace,   // a temporary renamed over the target (or to its name)
    kCopyInto,  // a temporary copied into the target, which keeps its inode
    kStream,    // the target itself, written in order
};

// Flags of OpenOutputFile.
inline constexpr unsigned kOutputAppend = 1u;  // "-a": the existing file is read back first
// A named temporary even where the system could make an unnamed one.
inline constexpr unsigned kOutputNamedTemporary = 2u;

struct OutputFile {
    OutputKind kind = OutputKind::kReplace;
    std::string target;      // the file written: the output path with its links followed
    std::string temporary;   // the temporary's name; empty while it has none
    FILE *stream = nullptr;  // what the document is written into
    int target_fd = -1;      // kCopyInto: the target, open for writing from the start
    bool existed = false;    // the target existed: its mode and owner go onto the replacement
    bool unnamed = false;    // the temporary is an O_TMPFILE file, named only when committed
    uint32_t mode = 0;       // permission bits (POSIX) or file attributes (Windows) to keep
    uint32_t owner = 0, group = 0;
    uint64_t position = 0;  // bytes written so far: a stream target takes them in order only
    int error = 0;          // errno of the first failure
    // The failure in words where the text of `error` would not say it (a sticky folder, "-a"
    // onto a FIFO); null otherwise.
    const char *reason = nullptr;
    // Polled when a call is cut short by a signal and before a copy into the target; may be null.
    int (*stop)(void) = nullptr;
    bool stopped = false;  // a call failed, or the copy did not start, because stop reported one
    std::vector<char> pending;  // kStream: bytes accepted but not yet sent
};

// Prepares the output named by path: classifies it, checks that it may be written, opens the
// target (FIFO, device, hard-linked file) and makes the temporary. 0 or an errno value (also
// kept in file->error); on failure nothing is left open or created. A FIFO blocks here until a
// reader opens it, or until a signal comes and stop (kept in file->stop) reports a stop. With
// kOutputAppend a FIFO or device is refused (ESPIPE, with a reason): a JPM file is read back
// from it.
int OpenOutputFile(OutputFile *file, const char *path, unsigned flags, int (*stop)(void) = nullptr);

// The write callback of the document exports (JPM_IO_Callback shape, user data the OutputFile):
// writes size bytes at offset and returns the count written, 0 on failure with file->error set.
// A stream target takes only the next offset in order (ESPIPE for any other) and is sent its
// bytes in blocks; location names are refused.
int OutputWriteCallback(void *buffer, uint32_t offset, uint32_t size, const char *location,
                        void *user);

// Makes what was written the output: flush and sync, then rename or copy into the target. 0 or
// an errno value (EINTR for a copy that a stop kept from starting); after a failure
// DiscardOutputFile removes what remains.
int CommitOutputFile(OutputFile *file);

// Closes everything and removes the temporary; the target keeps its old bytes (a stream target
// keeps what it was sent). Safe after CommitOutputFile and more than once.
void DiscardOutputFile(OutputFile *file);
