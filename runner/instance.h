// The per-user single-instance lock of the desktop program.
#ifndef KORVEL_INSTANCE_H
#define KORVEL_INSTANCE_H

#include <glib.h>

G_BEGIN_DECLS

// Takes the exclusive lock on "ui.lock" in the private directory `application_id` inside
// `runtime_dir` (normally $XDG_RUNTIME_DIR). Every directory on the way is opened without following
// symbolic links and must belong to the user; the lock is tried without waiting.
//
// Returns the locked descriptor, which the caller keeps open for as long as the instance runs, and
// empties `message`. On refusal returns -1, sets errno, replaces `message` with the reason and
// leaves no descriptor open. Either string may be NULL (refused as invalid input).
int korvel_lock_instance(const char* runtime_dir, const char* application_id, GString* message);

// Ends the instance's hold: removes the lock file it locked (when the name still leads to that
// file through private directories) and then closes `lock_fd`, which releases the lock.
void korvel_unlock_instance(const char* runtime_dir, const char* application_id, int lock_fd);

// The reasons, exactly as `korvel_lock_instance` reports them.
extern const char KORVEL_LOCK_INVALID_INPUT[];
extern const char KORVEL_LOCK_RUNTIME_DIR_UNSAFE[];
extern const char KORVEL_LOCK_APP_DIR_NOT_CREATED[];
extern const char KORVEL_LOCK_APP_DIR_UNSAFE[];
extern const char KORVEL_LOCK_FILE_UNSAFE[];
extern const char KORVEL_LOCK_ALREADY_RUNNING[];
extern const char KORVEL_LOCK_NOT_LOCKED[];

G_END_DECLS

#endif
