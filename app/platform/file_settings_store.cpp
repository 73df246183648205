/*
 * Keeps named settings values in a text file and works on them in sessions. Open fills an
 * in-memory map from the file, Query and the setters touch only that map, and Close writes it back
 * if a setter ran, then empties it. Load and Save pass each value through the same pair of
 * functions, which turn it into the text after the equals sign and back. Lines that do not decode
 * stay out of the map, so a session that saves drops them, along with hand-written remarks.
 */
#include "app/platform/file_settings_store.h"

#include "app/platform/folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char *kDwordPrefix = "dword:";
constexpr const char *kSzPrefix = "sz:";
constexpr const char *kHeader = "# Sparrowbinder Desktop settings\n";
constexpr mode_t kFolderMode = 0700;
constexpr uint8_t kFirstPrintable = 0x20;
constexpr uint8_t kDelete = 0x7F;
constexpr int kHexDigits = 16;

bool StartsWith(const std::string &s, const char *prefix) {
    return s.compare(0, std::strlen(prefix), prefix) == 0;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A line feed becomes \x0a, so a value cannot spill onto a second line. Bytes from 0x80 up pass
// unchanged, which keeps UTF-8 text readable. count must not exceed bytes.size().
std::string EscapeBytes(const std::vector<uint8_t> &bytes, size_t count) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t b = bytes[i];
        if (b == '\\') {
            out += "\\\\";
        } else if (b < kFirstPrintable || b == kDelete) {
            out += "\\x";
            out += kHex[b / kHexDigits];
            out += kHex[b % kHexDigits];
        } else {
            out += static_cast<char>(b);
        }
    }
    return out;
}

// Appends to *bytes, and on false leaves there what was decoded before the bad escape.
bool UnescapeBytes(const std::string &text, std::vector<uint8_t> *bytes) {
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\\') {
            bytes->push_back(static_cast<uint8_t>(c));
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '\\') {
            bytes->push_back('\\');
            ++i;
            continue;
        }
        // The whole of \xHH must fit: with i at 0 the text needs at least four characters.
        if (i + 3 >= text.size() || text[i + 1] != 'x') return false;
        const int high = HexValue(text[i + 2]), low = HexValue(text[i + 3]);
        if (high < 0 || low < 0) return false;
        bytes->push_back(static_cast<uint8_t>(high * kHexDigits + low));
        // The loop's own step passes the fourth character.
        i += 3;
    }
    return true;
}

// A decimal DWORD, written unsigned; a leading '-' is taken as the two's complement, so that a
// hand-written -1 means what it says. Anything else, or a value beyond 32 bits, is refused.
bool ParseDword(const std::string &text, uint32_t *value) {
    size_t i = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (negative) i = 1;
    if (i >= text.size()) return false;
    uint64_t magnitude = 0;
    constexpr uint64_t kLimit = UINT32_MAX;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        magnitude = magnitude * 10 + static_cast<uint64_t>(text[i] - '0');
        // Checking after each digit keeps the 64-bit sum from wrapping, however long the text is.
        if (magnitude > kLimit) return false;
    }
    // The lowest value taken is -2147483648. For -1 the result is 4294967296 - 1 = 4294967295, and
    // -0 gives 0.
    if (negative && magnitude > uint64_t{INT32_MAX} + 1) return false;
    *value = static_cast<uint32_t>(negative ? (kLimit + 1 - magnitude) & kLimit : magnitude);
    return true;
}

}  // namespace

std::string EncodeSettingsValue(const StoredValue &value) {
    // A DWORD of another length falls through to the empty string, which Save takes as nothing to
    // write.
    if (value.type == kValueDword && value.bytes.size() == kDwordSize)
        return kDwordPrefix + std::to_string(DwordFromBytes(value.bytes));
    if (value.type == kValueSz) {
        // The terminator is implied by the line end; one stored without it gains it on reading.
        size_t count = value.bytes.size();
        // Just one trailing zero is dropped; zeros before it are kept as \x00.
        if (count > 0 && value.bytes[count - 1] == 0) --count;
        return kSzPrefix + EscapeBytes(value.bytes, count);
    }
    return "";
}

bool DecodeSettingsValue(const std::string &text, StoredValue *value) {
    // Built aside, so *value is untouched when decoding fails.
    StoredValue v;
    if (StartsWith(text, kDwordPrefix)) {
        uint32_t word = 0;
        if (!ParseDword(text.substr(std::strlen(kDwordPrefix)), &word)) return false;
        v.type = kValueDword;
        v.bytes = DwordBytes(word);
    } else if (StartsWith(text, kSzPrefix)) {
        v.type = kValueSz;
        if (!UnescapeBytes(text.substr(std::strlen(kSzPrefix)), &v.bytes)) return false;
        v.bytes.push_back(0);
    } else {
        return false;
    }
    *value = std::move(v);
    return true;
}

std::string FileSettingsStore::DefaultPath() {
    // Only an absolute XDG_CONFIG_HOME counts; a relative one would depend on the current folder.
    const char *config = std::getenv("XDG_CONFIG_HOME");
    std::string base;
    if (config != nullptr && config[0] == '/') {
        base = config;
    } else {
        const char *home = std::getenv("HOME");
        base = std::string(home != nullptr ? home : "") + "/.config";
    }
    return base + "/sparrowbinder/desktop.conf";
}

// Reads the file into values_; false when it is missing, unreadable or too large. Lines this
// store cannot use are passed over, so such a value reads as missing.
bool FileSettingsStore::Load() {
    // Emptied first, so a failed load leaves no values from before.
    values_.clear();
    FILE *f = std::fopen(path_.c_str(), "rb");
    if (f == nullptr) return false;
    struct stat st {};
    // The size is checked before the buffer is allocated from it.
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<uint64_t>(st.st_size) > kSettingsFileLimit) {
        std::fclose(f);
        return false;
    }
    std::string text(static_cast<size_t>(st.st_size), '\0');
    const size_t got = std::fread(text.data(), 1, text.size(), f);
    std::fclose(f);
    text.resize(got);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        // The first '=' ends the name, so a text may hold more of them: "in=sz:/a=b" gives the
        // name "in" and the text "/a=b".
        const size_t eq = line.find('=');
        if (line.empty() || line[0] == '#' || eq == std::string::npos || eq == 0) continue;
        StoredValue value;
        // When a name occurs twice, the later usable line wins.
        if (DecodeSettingsValue(line.substr(eq + 1), &value))
            values_[line.substr(0, eq)] = std::move(value);
    }
    return true;
}

// Writes every value to a fresh temporary file beside the target and renames it into place.
bool FileSettingsStore::Save() const {
    const size_t slash = path_.find_last_of('/');
    // A path with no slash, or directly under the root, has no folder to make.
    if (slash != std::string::npos && slash > 0 &&
        !MakeFolderPath(path_.substr(0, slash), kFolderMode))
        return false;
    // In the target's own folder, because rename cannot cross file systems.
    std::string temp = path_ + ".XXXXXX";
    const int fd = mkstemp(temp.data());  // created with mode 0600
    if (fd < 0) return false;
    std::string text = kHeader;
    // The map yields names in sorted order, so equal values give an equal file.
    for (const auto &[name, value] : values_) {
        const std::string encoded = EncodeSettingsValue(value);
        if (!encoded.empty()) text += name + "=" + encoded + "\n";
    }
    bool ok = fchmod(fd, S_IRUSR | S_IWUSR) == 0;
    for (size_t done = 0; ok && done < text.size();) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A write of zero bytes counts as a failure, or the loop might never end.
        ok = n > 0;
        if (ok) done += static_cast<size_t>(n);
    }
    // Flushed before the rename, so that the final name does not come to stand for data not yet on
    // disk.
    ok = ok && fsync(fd) == 0;
    // close comes first in the expression so that it runs even after an earlier failure.
    ok = close(fd) == 0 && ok;
    ok = ok && std::rename(temp.c_str(), path_.c_str()) == 0;
    if (!ok) unlink(temp.c_str());
    return ok;
}

// A read session fails without a loadable file; a write session always opens, perhaps with an
// empty map.
bool FileSettingsStore::Open(bool write) {
    write_ = write;
    dirty_ = false;
    const bool loaded = Load();
    // A write session starts from what can be read; a file that cannot is replaced at Close.
    return write || loaded;
}

bool FileSettingsStore::Query(const char *name, StoredValue *value) {
    const auto it = values_.find(name);
    if (it == values_.end()) return false;
    *value = it->second;
    return true;
}

// Refused outside a write session. The name goes into the file unescaped, so it must hold no '='
// or line feed and not begin with '#'.
bool FileSettingsStore::SetDword(const char *name, uint32_t value) {
    if (!write_) return false;
    values_[name] = StoredValue{kValueDword, DwordBytes(value)};
    dirty_ = true;
    return true;
}

bool FileSettingsStore::SetSz(const char *name, const std::string &text) {
    if (!write_) return false;
    StoredValue v{kValueSz, std::vector<uint8_t>(text.begin(), text.end())};
    v.bytes.push_back(0);
    values_[name] = std::move(v);
    dirty_ = true;
    return true;
}

// Returns false only when a needed save failed. The session ends either way, so its values are
// gone and a retry must start again from Open.
bool FileSettingsStore::Close() {
    // A session that changed nothing leaves the file as it is.
    const bool ok = !dirty_ || Save();
    values_.clear();
    write_ = false;
    dirty_ = false;
    return ok;
}
