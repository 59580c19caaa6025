// The per-user single-instance lock. The runtime directory is shared ground that another user or
// program may have prepared, so the path is walked one directory handle at a time without
// following symbolic links, and every directory and the lock file must belong to the user and be
// closed to everyone else before the lock counts.
#define _GNU_SOURCE
#include "instance.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdbool.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

const char KORVEL_LOCK_INVALID_INPUT[] = "No valid user runtime directory or application identity";
const char KORVEL_LOCK_RUNTIME_DIR_UNSAFE[] =
    "The permissions or the owner of the user runtime directory are unsafe";
const char KORVEL_LOCK_APP_DIR_NOT_CREATED[] =
    "The application runtime directory cannot be created";
const char KORVEL_LOCK_APP_DIR_UNSAFE[] =
    "The permissions or the owner of the application runtime directory are unsafe";
const char KORVEL_LOCK_FILE_UNSAFE[] = "The application instance lock is not a safe regular file";
const char KORVEL_LOCK_ALREADY_RUNNING[] =
    "An instance of this application is already running for the current user";
const char KORVEL_LOCK_NOT_LOCKED[] = "The application instance cannot be locked";

static const char kLockFileName[] = "ui.lock";

// All twelve low mode bits, so that set-user-id, set-group-id and sticky bits also disqualify.
static const mode_t kModeBits = 07777;

static bool owned_with_mode(const struct stat* st, mode_t mode) {
    return st->st_uid == getuid() && (st->st_mode & kModeBits) == mode;
}

static bool private_directory(int fd) {
    struct stat st;
    return fd >= 0 && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && owned_with_mode(&st, 0700);
}

static bool private_lock_file(int fd) {
    struct stat st;
    return fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && owned_with_mode(&st, 0600) &&
           st.st_nlink == 1;
}

static void close_if_open(int fd) {
    if (fd >= 0) close(fd);
}

// Closes what the caller opened so far and reports `text`. `error` is captured by the caller right
// after the failing call, before any close() here could overwrite errno.
static int fail(int runtime_fd, int app_fd, int lock_fd, int error, const char* text,
                GString* message) {
    close_if_open(lock_fd);
    close_if_open(app_fd);
    close_if_open(runtime_fd);
    if (message != NULL) g_string_assign(message, text);
    errno = error;
    return -1;
}

static bool valid_input(const char* runtime_dir, const char* application_id) {
    return runtime_dir != NULL && application_id != NULL && runtime_dir[0] == '/' &&
           application_id[0] != '\0' && strchr(application_id, '/') == NULL &&
           strcmp(application_id, ".") != 0 && strcmp(application_id, "..") != 0;
}

// Opens `path` (absolute) component by component from the root, refusing symbolic links and
// "."/".." on the way. Returns the directory's descriptor or -1; on -1 nothing stays open.
static int open_directory_chain(const char* path) {
    int fd = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    const char* p = path;
    for (;;) {
        while (*p == '/') ++p;
        if (*p == '\0') return fd;
        size_t length = strcspn(p, "/");
        char component[NAME_MAX + 1];
        if (length > NAME_MAX) {
            close(fd);
            return -1;
        }
        memcpy(component, p, length);
        component[length] = '\0';
        p += length;
        if (strcmp(component, ".") == 0 || strcmp(component, "..") == 0) {
            close(fd);
            return -1;
        }
        int next = openat(fd, component, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close(fd);
        if (next < 0) return -1;
        fd = next;
    }
}

int korvel_lock_instance(const char* runtime_dir, const char* application_id, GString* message) {
    if (!valid_input(runtime_dir, application_id))
        return fail(-1, -1, -1, EINVAL, KORVEL_LOCK_INVALID_INPUT, message);

    int runtime_fd = open_directory_chain(runtime_dir);
    if (!private_directory(runtime_fd))
        return fail(runtime_fd, -1, -1, EACCES, KORVEL_LOCK_RUNTIME_DIR_UNSAFE, message);

    if (mkdirat(runtime_fd, application_id, 0700) != 0 && errno != EEXIST)
        return fail(runtime_fd, -1, -1, errno, KORVEL_LOCK_APP_DIR_NOT_CREATED, message);

    int app_fd =
        openat(runtime_fd, application_id, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (!private_directory(app_fd))
        return fail(runtime_fd, app_fd, -1, EACCES, KORVEL_LOCK_APP_DIR_UNSAFE, message);

    // An instance that ends removes its lock file while it still holds the lock. A start that
    // opened the file just before that and locks it just after holds a file no longer in the
    // directory, beside a newer start that created it again: a lock on a removed file is given
    // up and the file opened again.
    int lock_fd = -1;
    for (int attempt = 0;; ++attempt) {
        // O_NONBLOCK: a FIFO planted under the lock file's name must not stall the start.
        lock_fd = openat(app_fd, kLockFileName,
                         O_RDWR | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (!private_lock_file(lock_fd))
            return fail(runtime_fd, app_fd, lock_fd, EACCES, KORVEL_LOCK_FILE_UNSAFE, message);

        if (flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
            int error = errno;
            const char* text =
                error == EWOULDBLOCK ? KORVEL_LOCK_ALREADY_RUNNING : KORVEL_LOCK_NOT_LOCKED;
            return fail(runtime_fd, app_fd, lock_fd, error, text, message);
        }
        struct stat st;
        if (fstat(lock_fd, &st) == 0 && st.st_nlink > 0) break;
        close(lock_fd);
        if (attempt == 3)
            return fail(runtime_fd, app_fd, -1, EAGAIN, KORVEL_LOCK_ALREADY_RUNNING, message);
    }

    close(app_fd);
    close(runtime_fd);
    if (message != NULL) g_string_truncate(message, 0);
    return lock_fd;
}

void korvel_unlock_instance(const char* runtime_dir, const char* application_id, int lock_fd) {
    if (lock_fd < 0) return;
    // Reached through the same checked chain as at the start, and removed only when it is still
    // the file this instance locked, so nothing else of that name is ever removed.
    int runtime_fd =
        valid_input(runtime_dir, application_id) ? open_directory_chain(runtime_dir) : -1;
    int app_fd = runtime_fd < 0 ? -1
                                : openat(runtime_fd, application_id,
                                         O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat held, named;
    if (private_directory(app_fd) && fstat(lock_fd, &held) == 0 &&
        fstatat(app_fd, kLockFileName, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino)
        unlinkat(app_fd, kLockFileName, 0);
    close_if_open(app_fd);
    close_if_open(runtime_fd);
    close(lock_fd); // the lock is released only now, after the file is gone
}
