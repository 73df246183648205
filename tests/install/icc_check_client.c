/* A C99 program built against an installed libsparrowbinder, through pkg-config or CMake's
 * find_package. It checks a small grey input profile made here and the refusals of a short one
 * and of a null output; with file arguments it reports on each of those ICC profiles as well.
 * Exit status 0 when every result is the expected one. */
#include <sparrowbinder.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { kHeaderBytes = 128, kTagEntryBytes = 12, kCurveBytes = 12 };
enum { kProfileBytes = kHeaderBytes + 4 + kTagEntryBytes + kCurveBytes };

static void PutU32(uint8_t *p, uint32_t v) {
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

static void PutTag(uint8_t *p, const char *tag) {
    memcpy(p, tag, 4);
}

/* A scanner-class grey profile with an identity grey curve: the restricted kind. */
static void MakeGreyProfile(uint8_t *p) {
    memset(p, 0, kProfileBytes);
    PutU32(p, kProfileBytes);
    PutTag(p + 12, "scnr");
    PutTag(p + 16, "GRAY");
    PutTag(p + 20, "XYZ ");
    PutTag(p + 36, "acsp");
    PutU32(p + kHeaderBytes, 1);
    PutTag(p + kHeaderBytes + 4, "kTRC");
    PutU32(p + kHeaderBytes + 8, kHeaderBytes + 4 + kTagEntryBytes);
    PutU32(p + kHeaderBytes + 12, kCurveBytes);
    PutTag(p + kHeaderBytes + 4 + kTagEntryBytes, "curv");
}

static int Expect(const char *what, int32_t got, int32_t want) {
    if (got == want) return 1;
    fprintf(stderr, "%s: got %ld, expected %ld\n", what, (long)got, (long)want);
    return 0;
}

static int CheckBuiltProfiles(void) {
    uint8_t profile[kProfileBytes];
    int32_t usable = -1, restricted = -1, channels = -1;
    int ok = 1;
    MakeGreyProfile(profile);
    ok &= Expect("grey profile",
                 JP2_General_CheckICC(profile, kProfileBytes, &usable, &restricted, &channels), 0);
    ok &= Expect("grey usable", usable, 1);
    ok &= Expect("grey restricted", restricted, 1);
    ok &= Expect("grey channels", channels, 1);
    ok &= Expect("short profile",
                 JP2_General_CheckICC(profile, kHeaderBytes - 1, &usable, &restricted, &channels),
                 JP2_ERR_ICC_PROFILE);
    ok &= Expect("null output",
                 JP2_General_CheckICC(profile, kProfileBytes, NULL, &restricted, &channels),
                 JP2_ERR_NULL_POINTER);
    if (ok) printf("built grey input profile: usable 1, restricted 1, channels 1\n");
    return ok;
}

/* Reads a whole file; NULL when it cannot be read or exceeds the checker's 32-bit length. */
static uint8_t *ReadFile(const char *path, uint32_t *length) {
    FILE *f = fopen(path, "rb");
    uint8_t *data = NULL;
    long size;
    if (f == NULL) return NULL;
    if (fseek(f, 0, SEEK_END) == 0 && (size = ftell(f)) >= 0 && (unsigned long)size < UINT32_MAX &&
        fseek(f, 0, SEEK_SET) == 0 && (data = malloc((size_t)size + 1)) != NULL) {
        if (fread(data, 1, (size_t)size, f) != (size_t)size) {
            free(data);
            data = NULL;
        }
        *length = (uint32_t)size;
    }
    fclose(f);
    return data;
}

static int ReportFile(const char *path) {
    uint32_t length = 0;
    int32_t usable = 0, restricted = 0, channels = 0, result;
    uint8_t *data = ReadFile(path, &length);
    if (data == NULL) {
        fprintf(stderr, "%s: cannot read\n", path);
        return 0;
    }
    result = JP2_General_CheckICC(data, length, &usable, &restricted, &channels);
    free(data);
    if (result != 0) {
        printf("%s: not a usable ICC profile (result %ld)\n", path, (long)result);
    } else {
        printf("%s: usable %ld, restricted %ld, channels %ld\n", path, (long)usable,
               (long)restricted, (long)channels);
    }
    return 1;
}

int main(int argc, char **argv) {
    int ok = CheckBuiltProfiles();
    int i;
    for (i = 1; i < argc; ++i) ok &= ReportFile(argv[i]);
    return ok ? EXIT_SUCCESS : EXIT_FAILURE;
}
