// Memory-backed positioned read and write callbacks over several named files.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "jp2_codec.h"
#include "jpm_codes.h"

namespace sbtest {

class MemoryFiles {
  public:
    enum class Fault {
        None,
        Short,     // moves half of the bytes asked for
        Zero,      // moves nothing, returns 0
        Negative,  // moves nothing, returns -1
        Oversize,  // moves the bytes, returns more than asked
        Error,     // codec write callback: returns error_code
    };
    struct Call {
        bool write;
        std::string location;  // "<null>" for a null location
        uint32_t offset, size;
    };

    // The file named `location`; "" is the file reached with a null location.
    std::vector<uint8_t> &File(const std::string &location = "") { return files_[location]; }
    bool Has(const std::string &location) const { return files_.count(location) != 0; }

    // The n-th read (or write) call, 1-based, gets the fault; with persistent, every later one.
    void FailRead(Fault f, uint64_t n, bool persistent = false) { read_ = {f, n, persistent}; }
    void FailWrite(Fault f, uint64_t n, bool persistent = false) { write_ = {f, n, persistent}; }
    // Writes past this many bytes of a file are cut short (a full disk); SIZE_MAX = no limit.
    void SetDiskLimit(size_t bytes) { disk_limit_ = bytes; }
    int32_t error_code = -1000;  // what a Fault::Error write returns

    uint64_t reads() const { return reads_; }
    uint64_t writes() const { return writes_; }
    const std::vector<Call> &trace() const { return trace_; }
    void ClearTrace() { trace_.clear(); }

    int Read(void *buffer, uint32_t offset, uint32_t size, const char *location);
    int Write(const void *buffer, uint32_t offset, uint32_t size, const char *location);

    // SDK callback shape; user is the MemoryFiles.
    static int JpmRead(void *buffer, uint32_t offset, uint32_t size, const char *location,
                       void *user);
    static int JpmWrite(void *buffer, uint32_t offset, uint32_t size, const char *location,
                        void *user);
    // Codec callback shapes, on the file "": write returns 0 or an error, read the bytes read.
    static int32_t Jp2Write(const void *bytes, uint32_t offset, uint32_t count, JP2_Value user);
    static int32_t Jp2Read(void *buffer, uint32_t offset, uint32_t count, JP2_Value user);
    JP2_Value jp2_user() { return reinterpret_cast<JP2_Value>(this); }

  private:
    struct Injection {
        Fault fault = Fault::None;
        uint64_t at = 0;
        bool persistent = false;
        bool Hits(uint64_t call) const {
            return fault != Fault::None && (call == at || (persistent && call > at));
        }
    };
    std::map<std::string, std::vector<uint8_t>> files_;
    Injection read_, write_;
    size_t disk_limit_ = SIZE_MAX;
    uint64_t reads_ = 0, writes_ = 0;
    std::vector<Call> trace_;
};

}  // namespace sbtest
