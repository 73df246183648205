#include "sdk/core/location_merge.h"

#include <cstddef>
#include <cstring>

namespace {

// A part of a text: where it starts and how long it is; absent parts are not defined, which
// differs from an empty one (RFC 3986, section 5.2.1).
struct Span {
    const char *at = nullptr;
    size_t length = 0;
    bool defined = false;
};

// The five components of a URI reference (RFC 3986, section 3).
struct Components {
    Span scheme, authority, path, query, fragment;
};

constexpr char kFileScheme[] = "file";
constexpr char kSeparator = '/';
// Bytes the target may hold beyond the two texts' own: ':' after the scheme, "//" before the
// authority, '?' before the query and '#' before the fragment (each component may come from
// either text), the '/' that a merge puts before a path, the '/' after a kept ".." that ends a
// path, and the terminator.
constexpr size_t kDelimiterRoom = 8;

bool IsAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsSchemeChar(char c) {
    return IsAlpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// Schemes compare without regard to case (RFC 3986, section 3.1).
bool SameScheme(const Span &a, const Span &b) {
    if (!a.defined || !b.defined || a.length != b.length) return false;
    for (size_t i = 0; i < a.length; ++i)
        if (Lower(a.at[i]) != Lower(b.at[i])) return false;
    return true;
}

bool IsFileScheme(const Span &scheme) {
    const Span file = {kFileScheme, sizeof(kFileScheme) - 1, true};
    return SameScheme(scheme, file);
}

// The length of text's leading run of bytes that are none of stops.
size_t RunUntil(const char *text, const char *stops) {
    return std::strcspn(text, stops);
}

// Splits a reference into its components: a scheme only where the text starts with one by the
// grammar's rule (a letter, then letters, digits, '+', '-' or '.', then ':'), then the authority
// after "//", the path, the query after '?' and the fragment after '#'.
Components Split(const char *text) {
    Components c;
    size_t n = 0;
    if (IsAlpha(text[0])) {
        while (IsSchemeChar(text[n])) ++n;
        if (text[n] == ':') {
            c.scheme = {text, n, true};
            text += n + 1;
        }
    }
    if (text[0] == kSeparator && text[1] == kSeparator) {
        text += 2;
        n = RunUntil(text, "/?#");
        c.authority = {text, n, true};
        text += n;
    }
    n = RunUntil(text, "?#");
    c.path = {text, n, true};
    text += n;
    if (*text == '?') {
        ++text;
        n = RunUntil(text, "#");
        c.query = {text, n, true};
        text += n;
    }
    if (*text == '#') {
        ++text;
        c.fragment = {text, std::strlen(text), true};
    }
    return c;
}

bool IsSegment(const char *at, size_t length, const char *dots) {
    return length == std::strlen(dots) && std::memcmp(at, dots, length) == 0;
}

// A text built from its start, with room that the caller has sized.
struct Builder {
    char *text;
    size_t used;
    void Put(const char *at, size_t length) {
        if (length) std::memcpy(text + used, at, length);
        used += length;
    }
    void Put(char c) { text[used++] = c; }
};

// Appends path to out with its "." and ".." segments removed (RFC 3986, section 5.2.4): each
// ".." takes back the segment before it, a path ending in a dot segment keeps its final '/', and
// an absolute path never climbs above its root. A relative path keeps the ".." segments that
// climb above its start, which still name the folders above it.
void RemoveDotSegments(const Span &path, Builder *out) {
    const bool absolute = path.length > 0 && path.at[0] == kSeparator;
    if (absolute) out->Put(kSeparator);
    const size_t start = out->used;  // where the first segment goes
    size_t segments = 0, kept = 0;   // segments written; of them the leading ".." kept
    size_t pos = absolute ? 1 : 0;
    if (path.length == 0) return;
    for (;;) {
        size_t length = 0;
        while (pos + length < path.length && path.at[pos + length] != kSeparator) ++length;
        const char *segment = path.at + pos;
        const bool last = pos + length == path.length;
        const bool dot = IsSegment(segment, length, ".");
        const bool dot_dot = IsSegment(segment, length, "..");
        if (dot_dot && segments > kept) {
            // Back to the separator before the last segment, or to the start for the first.
            size_t end = out->used;
            while (end > start && out->text[end - 1] != kSeparator) --end;
            out->used = end > start ? end - 1 : start;
            --segments;
        } else if (!dot && !(dot_dot && absolute)) {
            if (segments > 0) out->Put(kSeparator);
            out->Put(segment, length);
            ++segments;
            if (dot_dot) ++kept;
        }
        if (last) {
            if ((dot || dot_dot) && segments > 0) out->Put(kSeparator);
            return;
        }
        pos += length + 1;
    }
}

// The path a relative path reference stands for below base (RFC 3986, section 5.2.3), into
// scratch: base's path up to its last '/', or "/" where base has an authority and no path.
Span MergePaths(const Components &base, const Span &reference, char *scratch) {
    Builder b = {scratch, 0};
    if (base.authority.defined && base.path.length == 0) {
        b.Put(kSeparator);
    } else {
        size_t keep = base.path.length;
        while (keep > 0 && base.path.at[keep - 1] != kSeparator) --keep;
        b.Put(base.path.at, keep);
    }
    b.Put(reference.at, reference.length);
    return {scratch, b.used, true};
}

// The target's components (RFC 3986, section 5.2.2), its path written into out by the dot
// removal; scratch holds a merged path on its way there.
void Transform(const Components &base, const Components &r, Builder *out, char *scratch,
               Components *t) {
    Builder path = {out->text, out->used};
    if (r.scheme.defined && !SameScheme(r.scheme, base.scheme)) {
        t->scheme = r.scheme;
        t->authority = r.authority;
        t->query = r.query;
        RemoveDotSegments(r.path, &path);
    } else if (r.authority.defined) {
        t->scheme = base.scheme;
        t->authority = r.authority;
        t->query = r.query;
        RemoveDotSegments(r.path, &path);
    } else {
        t->scheme = base.scheme;
        t->authority = base.authority;
        if (r.path.length == 0) {
            path.Put(base.path.at, base.path.length);
            t->query = r.query.defined ? r.query : base.query;
        } else {
            t->query = r.query;
            const bool absolute = r.path.at[0] == kSeparator;
            RemoveDotSegments(absolute ? r.path : MergePaths(base, r.path, scratch), &path);
        }
    }
    t->path = {out->text + out->used, path.used - out->used, true};
    t->fragment = r.fragment;
}

// Composes the target's components (RFC 3986, section 5.3) at the start of text.
void Recompose(const Components &t, char *text) {
    Builder b = {text, 0};
    if (t.scheme.defined) {
        b.Put(t.scheme.at, t.scheme.length);
        b.Put(':');
    }
    if (t.authority.defined) {
        b.Put(kSeparator);
        b.Put(kSeparator);
        b.Put(t.authority.at, t.authority.length);
    }
    b.Put(t.path.at, t.path.length);
    if (t.query.defined) {
        b.Put('?');
        b.Put(t.query.at, t.query.length);
    }
    if (t.fragment.defined) {
        b.Put('#');
        b.Put(t.fragment.at, t.fragment.length);
    }
    b.Put('\0');
}

}  // namespace

int JPM_Location_Merge(JPM_Memory_Context *context, const char *base, const char *reference,
                       char **merged) {
    if (!merged) return 0;
    *merged = nullptr;
    if (!base || !reference) return 0;
    const Components b = Split(base), r = Split(reference);
    const bool relative_file = IsFileScheme(r.scheme) && !r.authority.defined &&
                               (r.path.length == 0 || r.path.at[0] != kSeparator);
    if (relative_file && !IsFileScheme(b.scheme)) return 0;
    // The target takes each component from base or reference whole, and its path is at most
    // the two paths together: room for the two texts bounds the target, and one block of three
    // rooms holds the target's text, its path as the dot removal writes it, and the scratch of
    // a merged path.
    const uint64_t room = uint64_t(std::strlen(base)) + std::strlen(reference) + kDelimiterRoom;
    if (room > uint64_t(INT64_MAX) / 3) return JPM_ERR_NO_MEMORY;
    char *block = static_cast<char *>(JPM_Memory_Alloc(context, int64_t(3 * room)));
    if (!block) return JPM_ERR_NO_MEMORY;
    Builder path_room = {block + room, 0};
    Components t;
    Transform(b, r, &path_room, block + 2 * room, &t);
    Recompose(t, block);
    *merged = block;
    return 0;
}
