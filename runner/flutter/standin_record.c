/*
 * Appends one formatted line to the log file, opening and closing it on every call, so no state is
 * kept between records. An unset or empty path turns recording off, and a file that cannot be
 * opened drops the record silently.
 */
#define _GNU_SOURCE
#include "standin.h"

#include <fcntl.h>
#include <stdarg.h>
#include <string.h>
#include <unistd.h>

void standin_record(const char* format, ...) {
    const char* path = g_getenv("KORVEL_FLUTTER_STANDIN_LOG");
    if (path == NULL || *path == '\0') return;

    va_list args;
    va_start(args, format);
    g_autofree gchar* text = g_strdup_vprintf(format, args);
    va_end(args);
    g_autofree gchar* line = g_strconcat(text, "\n", NULL);

    // One write per line, appended, so a reader never sees half a record.
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    size_t length = strlen(line);
    if (write(fd, line, length) != (ssize_t)length)
        g_warning("Stand-in record to %s incomplete", path);
    close(fd);
}
