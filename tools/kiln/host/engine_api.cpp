/*
 * Fills an EngineApi table with function pointers taken from a shared library, and picks the path
 * that library is loaded from. The table comes back only when every lookup has succeeded, so a
 * caller never holds a partly filled one.
 */
#include "engine_api.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>

namespace kiln {

namespace {

// The cast to F is unchecked: the pointer types in EngineApi must match the library's real
// signatures. Writes missing only on failure.
template <class F> bool bind(void* lib, const char* name, F& out, std::string& missing) {
    void* sym = dlsym(lib, name);
    if (!sym) {
        missing = name;
        return false;
    }
    out = reinterpret_cast<F>(sym);
    return true;
}

} // namespace

std::expected<EngineApi, std::string> load_engine(const std::string& path) {
    // Lazy binding: a run resolves only the library functions it calls, not all of them.
    void* lib = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!lib) {
        const char* err = dlerror();
        return std::unexpected(err ? std::string(err) : "cannot load " + path);
    }
    EngineApi api;
    std::string missing;
    // The && chain stops at the first failed lookup, so missing names that export.
    const bool ok =
        bind(lib, "lane_spawn", api.lane_spawn, missing) &&
        bind(lib, "lane_submit", api.lane_submit, missing) &&
        bind(lib, "lane_job_cancel", api.lane_job_cancel, missing) &&
        bind(lib, "lane_kill", api.lane_kill, missing) &&
        bind(lib, "lane_live_count", api.lane_live_count, missing) &&
        bind(lib, "lane_channel_release", api.lane_channel_release, missing) &&
        bind(lib, "channel_read_buffer_size", api.channel_read_buffer_size, missing) &&
        bind(lib, "channel_write_buffer_size", api.channel_write_buffer_size, missing) &&
        bind(lib, "channel_init_read", api.channel_init_read, missing) &&
        bind(lib, "channel_init_write", api.channel_init_write, missing) &&
        bind(lib, "channel_signal_read", api.channel_signal_read, missing) &&
        bind(lib, "channel_signal_write", api.channel_signal_write, missing) &&
        bind(lib, "channel_destroy_read", api.channel_destroy_read, missing) &&
        bind(lib, "channel_destroy_write", api.channel_destroy_write, missing) &&
        bind(lib, "pdf_kiln_register_post_cobject", api.register_post_cobject, missing);
    if (!ok) return std::unexpected(path + ": missing export " + missing);
    return api;
}

std::string default_library_path() {
    char exe[PATH_MAX];
    // readlink adds no terminator, so the string below is built from the returned length n.
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
        std::string dir(exe, static_cast<size_t>(n));
        // Keeps the trailing slash: /opt/kiln/run becomes /opt/kiln/. With no slash, npos + 1
        // wraps to 0 and dir becomes empty.
        dir.resize(dir.rfind('/') + 1);
        const std::string beside = dir + "libpdf_kiln.so";
        if (access(beside.c_str(), R_OK) == 0) return beside;
    }
    // Without a slash in the name, dlopen searches the loader's own directories.
    return "libpdf_kiln.so";
}

} // namespace kiln
