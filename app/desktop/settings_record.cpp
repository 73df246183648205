/*
 * Moves the settings record and the running status word between memory and a key-value store, and
 * turns a record into the engine's option string. Tables pair stored names with record members, so
 * load and save walk the same list and can't drift apart. Each access to the store runs inside one
 * Session, which holds a process-wide lock from open to close, and success is reported only if the
 * close succeeds too. Path texts are checked when read, not when saved.
 */
#include "app/desktop/settings_record.h"

#include <cstdio>
#include <mutex>

namespace {

// Pairs a stored name with a pointer to member, so one loop can read or write the field of
// whichever record it is given through record.*field.
struct IntField {
    const char *name;
    int32_t SettingsRecord::*field;
};
struct StringField {
    const char *name;
    std::string SettingsRecord::*field;
};

// Stored values in the order they are written.
constexpr IntField kLeadingInts[] = {
    {"quality", &SettingsRecord::quality}, {"quant", &SettingsRecord::quant},
    {"seg", &SettingsRecord::seg},         {"sens", &SettingsRecord::sens},
    {"bitonal", &SettingsRecord::bitonal}, {"back", &SettingsRecord::back},
    {"fore", &SettingsRecord::fore},       {"bsample", &SettingsRecord::bsample},
    {"fsample", &SettingsRecord::fsample}, {"pscale", &SettingsRecord::pscale},
    {"tscale", &SettingsRecord::tscale},
};
constexpr StringField kPaths[] = {
    {"in", &SettingsRecord::in},
    {"out", &SettingsRecord::out},
    {"move", &SettingsRecord::move},
    {"log", &SettingsRecord::log},
};
constexpr IntField kTrailingInts[] = {
    {"mode", &SettingsRecord::mode},
    {"recurse", &SettingsRecord::recurse},
    {"overwrite_out", &SettingsRecord::overwrite_out},
    {"overwrite_move", &SettingsRecord::overwrite_move},
    {"timer_sec", &SettingsRecord::timer_sec},
    {"timer_use", &SettingsRecord::timer_use},
    {"same_out", &SettingsRecord::same_out},
    {"jpm_out", &SettingsRecord::jpm_out},
    {"profile", &SettingsRecord::profile},
    {"compatibility", &SettingsRecord::compatibility},
};
// Added after the others: a missing or broken one keeps its default and fails nothing.
constexpr IntField kOptionalInts[] = {
    {"dpi", &SettingsRecord::dpi},
    {"ocr", &SettingsRecord::ocr},
};
// Kept out of the tables above, so loading or saving the settings never touches the status word.
constexpr const char *kRunningStat = "running_stat";

constexpr uint8_t kFirstPrintable = 0x20;
constexpr uint8_t kDelete = 0x7F;

// Every store session of the process goes through this lock, so the user interface and the
// worker never interleave their calls on the key.
std::mutex g_storeLock;

// One open-to-close session on the store under the process-wide lock.
class Session {
  public:
    // The lock is taken before the store is opened, because members are initialised before the
    // body runs. The mutex isn't recursive, so a thread that holds a Session must not create
    // another.
    Session(SettingsStore &store, bool write) : lock_(g_storeLock), store_(store) {
        open_ = store_.Open(write);
    }
    // Covers early returns. The members are destroyed after this body, so the lock is still held
    // while the store closes.
    ~Session() {
        if (open_) store_.Close();
    }
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;
    bool open() const { return open_; }
    // Ends the session; true when the store closed cleanly.
    bool Close() {
        if (!open_) return false;
        // Cleared before the call, so the destructor won't close the store a second time, even
        // when this close fails.
        open_ = false;
        return store_.Close();
    }
    SettingsStore &store() { return store_; }

  private:
    std::lock_guard<std::mutex> lock_;
    SettingsStore &store_;
    bool open_ = false;
};

// Leaves *out untouched on failure. The cast back to signed restores negative values: -1 is saved
// as 0xFFFFFFFF and reads as -1 again.
bool ReadDword(SettingsStore &store, const char *name, int32_t *out) {
    StoredValue v;
    if (!store.Query(name, &v) || v.type != kValueDword || v.bytes.size() != kDwordSize)
        return false;
    *out = static_cast<int32_t>(DwordFromBytes(v.bytes));
    return true;
}

// A stored string read to its stored length: one terminator at the end is dropped, and what
// remains must be a valid path text.
bool ReadPath(SettingsStore &store, const char *name, std::string *out) {
    StoredValue v;
    if (!store.Query(name, &v) || v.type != kValueSz) return false;
    size_t length = v.bytes.size();
    // The bytes "a", "b", 0 give "ab". Only one zero is dropped; another left in the text is
    // refused below as a control character.
    if (length > 0 && v.bytes[length - 1] == 0) --length;
    const std::string text(v.bytes.begin(), v.bytes.begin() + static_cast<ptrdiff_t>(length));
    if (!IsValidPathText(text)) return false;
    *out = text;
    return true;
}

// Stops at the first value that is missing or malformed, which may leave *r half filled, so the
// caller passes a scratch record.
bool ReadRequired(SettingsStore &store, SettingsRecord *r) {
    bool ok = true;
    for (const IntField &f : kLeadingInts) ok = ok && ReadDword(store, f.name, &(r->*f.field));
    for (const StringField &f : kPaths) ok = ok && ReadPath(store, f.name, &(r->*f.field));
    for (const IntField &f : kTrailingInts) ok = ok && ReadDword(store, f.name, &(r->*f.field));
    return ok;
}

// The length of the UTF-8 sequence a lead byte starts, or 0 for a byte that cannot lead one.
size_t SequenceLength(uint8_t lead) {
    if (lead < 0x80) return 1;
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII characters.
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

// Whether bytes [i, i + n) are a well-formed UTF-8 sequence (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool WellFormedSequence(std::string_view s, size_t i, size_t n) {
    constexpr uint8_t kContinuationMask = 0xC0, kContinuation = 0x80;
    // Refuses a sequence cut off by the end of the text, and keeps the reads below in bounds.
    if (i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
        if ((static_cast<uint8_t>(s[i + k]) & kContinuationMask) != kContinuation) return false;
    const uint8_t lead = static_cast<uint8_t>(s[i]);
    // The zero for a one-byte sequence is never judged, since the leads tested below all start
    // longer ones. As an example, E0 80 80 passes the continuation test but is refused because 80
    // is below A0.
    const uint8_t second = n > 1 ? static_cast<uint8_t>(s[i + 1]) : 0;
    if (lead == 0xE0 && second < 0xA0) return false;  // overlong
    if (lead == 0xED && second > 0x9F) return false;  // surrogate
    if (lead == 0xF0 && second < 0x90) return false;  // overlong
    if (lead == 0xF4 && second > 0x8F) return false;  // beyond U+10FFFF
    return true;
}

}  // namespace

// The limit counts bytes, not characters. An empty text is valid.
bool IsValidPathText(std::string_view text) {
    if (text.size() > kMaxPathText) return false;
    for (size_t i = 0; i < text.size();) {
        const uint8_t b = static_cast<uint8_t>(text[i]);
        if (b < kFirstPrintable || b == kDelete) return false;
        const size_t n = SequenceLength(b);
        if (n == 0 || !WellFormedSequence(text, i, n)) return false;
        i += n;
    }
    return true;
}

// Empties only the four path strings; the numbers keep their values.
void FreeSettingsStrings(SettingsRecord *record) {
    record->in.clear();
    record->out.clear();
    record->move.clear();
    record->log.clear();
}

// With a null log_path the log keeps the record's own initial value.
void DefaultSettings(SettingsRecord *record, const char *log_path) {
    *record = SettingsRecord{};
    if (log_path != nullptr) record->log = log_path;
}

int LoadSettings(SettingsStore &store, SettingsRecord *record) {
    // Values are gathered here first, so a load that fails partway never leaves the caller's
    // record mixed from old and stored values; it gets the defaults instead.
    SettingsRecord loaded;
    bool ok = false;
    {
        Session session(store, false);
        if (session.open()) {
            ok = ReadRequired(store, &loaded);
            for (const IntField &f : kOptionalInts) {
                if (!ReadDword(store, f.name, &(loaded.*f.field)))
                    loaded.*f.field = SettingsRecord{}.*f.field;
            }
            // Close comes first in the expression so that it runs even when a value was bad.
            ok = session.Close() && ok;
        }
    }
    if (!ok) {
        DefaultSettings(record, nullptr);
        return 0;
    }
    // What only lives in memory survives a load.
    loaded.skip = record->skip;
    *record = std::move(loaded);
    return 1;
}

int SaveSettings(SettingsStore &store, const SettingsRecord &record) {
    Session session(store, true);
    if (!session.open()) return 0;
    bool ok = true;
    auto put_int = [&](const IntField &f) {
        // The write stands before "&& ok", so one failure doesn't stop the remaining values from
        // being attempted, unlike the reads in ReadRequired.
        ok = store.SetDword(f.name, static_cast<uint32_t>(record.*f.field)) && ok;
    };
    for (const IntField &f : kLeadingInts) put_int(f);
    for (const StringField &f : kPaths) ok = store.SetSz(f.name, record.*f.field) && ok;
    for (const IntField &f : kTrailingInts) put_int(f);
    for (const IntField &f : kOptionalInts) put_int(f);
    return session.Close() && ok ? 1 : 0;
}

int ReadRunningStat(SettingsStore &store, uint32_t *value) {
    Session session(store, false);
    if (!session.open()) return 0;
    StoredValue v;
    const bool ok =
        store.Query(kRunningStat, &v) && v.type == kValueDword && v.bytes.size() == kDwordSize;
    // *value is written only after both the read and the close succeed.
    if (!session.Close() || !ok) return 0;
    *value = DwordFromBytes(v.bytes);
    return 1;
}

int WriteRunningStat(SettingsStore &store, uint32_t value) {
    Session session(store, true);
    if (!session.open()) return 0;
    const bool ok = store.SetDword(kRunningStat, value);
    return session.Close() && ok ? 1 : 0;
}

// Reads, changes and writes within one session, so no other caller in this process can alter the
// word in between. The change function runs under the lock and must not call back into the
// functions here that open a session. A missing or malformed word counts as 0.
int UpdateRunningStat(SettingsStore &store, const std::function<uint32_t(uint32_t)> &change,
                      uint32_t *before) {
    *before = 0;
    Session session(store, true);
    if (!session.open()) return 0;
    StoredValue v;
    if (store.Query(kRunningStat, &v) && v.type == kValueDword && v.bytes.size() == kDwordSize)
        *before = DwordFromBytes(v.bytes);
    const uint32_t after = change(*before);
    // An unchanged word is not written, so a missing one stays missing when change(0) returns 0.
    const bool ok = after == *before || store.SetDword(kRunningStat, after);
    return session.Close() && ok ? 1 : 0;
}

std::string BuildEngineOptions(SettingsRecord *r) {
    static constexpr const char *kSegWords[] = {"auto", "inv", "image", "text"};
    constexpr int32_t kSegImage = 2, kSegText = 3;
    // Corrects the caller's record as well, and keeps the index into kSegWords in range: seg 7
    // becomes 0, "auto".
    if (r->seg < 0 || r->seg > kSegText) r->seg = 0;
    const char *mode = r->seg == kSegImage ? "image" : r->seg == kSegText ? "text" : "";
    // A nonzero jpm_out wins over compatibility, and then no PDF option is passed.
    const char *pdf = r->jpm_out ? "" : r->compatibility == kCompatibilityPdf15 ? "-pdf6" : "-pdf5";
    char quant[32] = "";
    // A negative quant leaves the option out, while 0 still gives "-quant 0".
    if (r->quant >= 0) std::snprintf(quant, sizeof quant, "-quant %d", r->quant);
    char text[256];
    // Options left empty only leave extra spaces. With seg 3, jpm_out 0 and compatibility at
    // kCompatibilityPdf15, the string starts "-c text -pdf6 -q" and later has "-s text".
    std::snprintf(text, sizeof text,
                  "-c %s %s -q %d %s -s %s -k %d -b %d -f %d -t %d %s -quiet -dpi %d%s", mode, pdf,
                  r->quality, quant, kSegWords[r->seg], r->sens, r->bsample, r->fsample, r->tscale,
                  r->skip ? "-skip" : "", r->dpi, r->ocr ? " -ocr" : "");
    return text;
}
