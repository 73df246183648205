/* Output files that appear whole or not at all: written under a hidden temporary name beside the
 * file they replace and renamed onto it at the end. */
#if !defined(_WIN32)
#define _XOPEN_SOURCE 700
#endif

#include "output_file.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "path_text.h"

#define NEW_FILE_MODE 0666         /* what fopen gives a new file, before the umask */
#define PERMISSION_BITS 0777       /* the bits of an existing file that its replacement keeps */
#define TEMPORARY_SUFFIX ".XXXXXX" /* mkstemp's unique part */
#define TEMPORARY_BASE_MAX 200     /* bytes of the output's name kept in the temporary's */

/* The file that writing to path replaces: the file a symbolic link names, or path itself (a
 * link that names nothing is then replaced by the new file). */
static char *replaced_file(const char *path) {
#ifndef _WIN32
    struct stat st;
    if (lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) {
        char *real = realpath(path, NULL);
        if (real) return real;
    }
#endif
    return path_text_copy(path, strlen(path));
}

/* FOLDER/.NAME.XXXXXX for the target FOLDER/NAME, NAME cut so that the whole stays a valid
 * file name. */
static char *temporary_template(const char *target) {
    const size_t folder = path_folder_length(target);
    size_t base = strlen(target + folder);
    char *name;
    if (base > TEMPORARY_BASE_MAX) base = TEMPORARY_BASE_MAX;
    name = (char *)malloc(folder + 1 + base + sizeof TEMPORARY_SUFFIX);
    if (!name) return NULL;
    memcpy(name, target, folder);
    name[folder] = '.';
    memcpy(name + folder + 1, target + folder, base);
    memcpy(name + folder + 1 + base, TEMPORARY_SUFFIX, sizeof TEMPORARY_SUFFIX);
    return name;
}

static void release_names(OutputFile *output) {
    free(output->target);
    free(output->temporary);
    output->target = NULL;
    output->temporary = NULL;
}

/* Gives the temporary the mode the output would have had written in place: that of the file
 * it replaces, or that of a new file under the umask (mkstemp makes it readable by the owner
 * alone). A file system that keeps no modes leaves the temporary as it is. */
static void set_final_mode(int fd, const char *target) {
#ifdef _WIN32
    (void)fd;
    (void)target;
#else
    struct stat st;
    mode_t mode;
    if (stat(target, &st) == 0) {
        mode = st.st_mode & PERMISSION_BITS;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode = NEW_FILE_MODE & ~mask;
    }
    (void)fchmod(fd, mode);
#endif
}

static int open_temporary(OutputFile *output) {
    int fd, error;
    output->temporary = temporary_template(output->target);
    if (!output->temporary) {
        errno = ENOMEM;
        return -1;
    }
    fd = mkstemp(output->temporary);
    if (fd < 0) return -1;
    set_final_mode(fd, output->target);
#ifdef _WIN32
    output->stream = _fdopen(fd, "wb");
#else
    output->stream = fdopen(fd, "wb");
#endif
    if (output->stream) return 0;
    error = errno;
#ifdef _WIN32
    _close(fd);
#else
    close(fd);
#endif
    remove(output->temporary);
    errno = error;
    return -1;
}

int output_open(OutputFile *output, const char *path) {
    struct stat st;
    int error;
    memset(output, 0, sizeof *output);
    output->target = replaced_file(path);
    if (!output->target) {
        errno = ENOMEM;
        return -1;
    }
    if (stat(output->target, &st) == 0 && !S_ISREG(st.st_mode)) {
        output->stream = fopen(output->target, "wb");
        if (output->stream) return 0;
    } else if (open_temporary(output) == 0) {
        return 0;
    }
    error = errno;
    release_names(output);
    errno = error;
    return -1;
}

int output_close(OutputFile *output) {
    if (output->stream) {
        if (ferror(output->stream)) output->failed = 1;
        if (fclose(output->stream) != 0) output->failed = 1;
        output->stream = NULL;
    }
    return output->failed ? -1 : 0;
}

/* Replaces the target by the temporary in one step. */
static int replace_target(const OutputFile *output) {
#ifdef _WIN32
    if (MoveFileExA(output->temporary, output->target, MOVEFILE_REPLACE_EXISTING)) return 0;
    errno = EACCES;
    return -1;
#else
    return rename(output->temporary, output->target);
#endif
}

int output_commit(OutputFile *output) {
    int rc = output_close(output);
    if (rc == 0 && output->temporary) rc = replace_target(output);
    if (rc == 0) release_names(output);
    return rc;
}

void output_discard(OutputFile *output) {
    if (output->stream) fclose(output->stream);
    output->stream = NULL;
    if (output->temporary) remove(output->temporary);
    release_names(output);
}
