#include "core/zip.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <deque>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/libzip.hpp"
#include "core/limits.hpp"
#include "log.hpp"
#include "util/libz.hpp"

namespace office_kiln::core {

namespace {

constexpr std::string_view kLogTarget = "office_kiln::core::opc";
// Initial buffer bound: a declared size is only a hint, so a huge one must not reserve memory
// that the data may never fill.
constexpr uint64_t kMaxInitialCapacity = 4u << 20;
constexpr size_t kMaxReadChunk = 256u << 10;

// The form under which entry names are compared leniently: "\" as "/", ASCII letters folded.
std::string folded_entry_name(std::string_view name) {
    std::string out(name);
    for (auto& c : out) {
        if (c == '\\')
            c = '/';
        else if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

ZipError unavailable() {
    return ZipError{ZIP_ER_INTERNAL, kLibzipUnavailable};
}

ZipError from_zip_error(const Libzip& lz, zip_error_t* e) {
    ZipError z;
    z.code = lz.zip_error_code_zip(e);
    z.message = lz.zip_error_strerror(e);
    return z;
}

// Failures that come from the system under libzip (reading, seeking, opening), as opposed to
// bytes that do not make an archive or an entry.
bool is_system_failure(int code) {
    return code == ZIP_ER_READ || code == ZIP_ER_SEEK || code == ZIP_ER_OPEN ||
           code == ZIP_ER_TELL || code == ZIP_ER_MEMORY;
}

constexpr std::string_view kCapSetting = "PDF_KILN_MAX_DECOMPRESS_MB";

} // namespace

ZipError zip_error_from_code(int code) {
    const Libzip* loaded = libzip();
    if (!loaded) return unavailable();
    const Libzip& lz = *loaded;
    zip_error_t e;
    lz.zip_error_init_with_code(&e, code);
    ZipError z = from_zip_error(lz, &e);
    lz.zip_error_fini(&e);
    return z;
}

struct ZipArchive::Handle {
    std::vector<uint8_t> owned; // outlives `za`, which may read from it
    zip_t* za = nullptr;
    ~Handle() {
        if (za) libzip()->zip_discard(za);
    }
};

ZipArchive::ZipArchive(std::unique_ptr<Handle> h) : handle_(std::move(h)) {}
ZipArchive::ZipArchive(ZipArchive&&) noexcept = default;
ZipArchive& ZipArchive::operator=(ZipArchive&&) noexcept = default;
ZipArchive::~ZipArchive() = default;

CoreResult<ZipArchive> ZipArchive::from_source(zip_source_t* src, std::unique_ptr<Handle> h) {
    const Libzip& lz = *libzip(); // loaded: `src` exists
    zip_error_t err;
    lz.zip_error_init(&err);
    h->za = lz.zip_open_from_source(src, ZIP_RDONLY, &err);
    if (!h->za) {
        lz.zip_source_free(src);
        ZipError z = from_zip_error(lz, &err);
        lz.zip_error_fini(&err);
        // Bytes that are no archive (a damaged download, another kind of file under this
        // name) are an invalid document, and the text says so.
        if (!is_system_failure(z.code))
            z.message = fmt::format("invalid or damaged ZIP archive ({})", z.message);
        return core_fail(CoreError::zip(std::move(z)));
    }
    lz.zip_error_fini(&err);
    ZipArchive a(std::move(h));
    const zip_int64_t n = lz.zip_get_num_entries(a.handle_->za, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        const auto idx = static_cast<zip_uint64_t>(i);
        const char* name = lz.zip_get_name(a.handle_->za, idx, 0);
        if (!name) continue;
        zip_stat_t st;
        lz.zip_stat_init(&st);
        uint64_t size = 0;
        std::optional<uint32_t> crc;
        if (lz.zip_stat_index(a.handle_->za, idx, 0, &st) == 0) {
            if (st.valid & ZIP_STAT_SIZE) size = st.size;
            if (st.valid & ZIP_STAT_CRC) crc = st.crc;
        }
        // A name listed twice keeps the place of its first listing and reads the last one.
        if (auto it = a.by_name_.find(std::string_view(name)); it != a.by_name_.end()) {
            a.entries_[it->second].index = idx;
            a.entries_[it->second].declared_size = size;
            a.entries_[it->second].crc = crc;
            continue;
        }
        a.by_name_.emplace(name, a.entries_.size());
        a.by_folded_name_[folded_entry_name(name)].push_back(a.entries_.size());
        a.entries_.push_back(ZipEntry{name, size, idx, crc});
    }
    a.counted_.assign(a.entries_.size(), 0);
    return a;
}

CoreResult<ZipArchive> ZipArchive::from_bytes(std::vector<uint8_t> bytes) {
    const Libzip* loaded = libzip();
    if (!loaded) return core_fail(CoreError::zip(unavailable()));
    const Libzip& lz = *loaded;
    auto h = std::make_unique<Handle>();
    h->owned = std::move(bytes);
    zip_error_t err;
    lz.zip_error_init(&err);
    zip_source_t* src = lz.zip_source_buffer_create(h->owned.data(), h->owned.size(), 0, &err);
    if (!src) {
        ZipError z = from_zip_error(lz, &err);
        lz.zip_error_fini(&err);
        return core_fail(CoreError::zip(std::move(z)));
    }
    lz.zip_error_fini(&err);
    return from_source(src, std::move(h));
}

CoreResult<ZipArchive> ZipArchive::from_borrowed(std::span<const uint8_t> bytes) {
    const Libzip* loaded = libzip();
    if (!loaded) return core_fail(CoreError::zip(unavailable()));
    const Libzip& lz = *loaded;
    auto h = std::make_unique<Handle>();
    zip_error_t err;
    lz.zip_error_init(&err);
    zip_source_t* src = lz.zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
    if (!src) {
        ZipError z = from_zip_error(lz, &err);
        lz.zip_error_fini(&err);
        return core_fail(CoreError::zip(std::move(z)));
    }
    lz.zip_error_fini(&err);
    return from_source(src, std::move(h));
}

CoreResult<ZipArchive> ZipArchive::from_file(const std::filesystem::path& path) {
    const Libzip* loaded = libzip();
    if (!loaded) return core_fail(CoreError::zip(unavailable()));
    const Libzip& lz = *loaded;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return core_fail(CoreError::io(IoError::from_errno(errno)));
    zip_error_t err;
    lz.zip_error_init(&err);
    zip_source_t* src = lz.zip_source_filep_create(f, 0, -1, &err);
    if (!src) {
        std::fclose(f);
        ZipError z = from_zip_error(lz, &err);
        lz.zip_error_fini(&err);
        return core_fail(CoreError::zip(std::move(z)));
    }
    lz.zip_error_fini(&err);
    return from_source(src, std::make_unique<Handle>());
}

std::optional<size_t> ZipArchive::find_exact(std::string_view name) const {
    auto it = by_name_.find(name);
    if (it == by_name_.end()) return std::nullopt;
    return it->second;
}

const std::vector<size_t>* ZipArchive::find_folded(std::string_view name) const {
    auto it = by_folded_name_.find(folded_entry_name(name));
    return it == by_folded_name_.end() ? nullptr : &it->second;
}

bool ZipArchive::can_open_raw(size_t i) {
    const Libzip& lz = *libzip(); // loaded: the archive exists
    zip_file_t* zf = lz.zip_fopen_index(handle_->za, entries_[i].index, ZIP_FL_COMPRESSED);
    if (!zf) return false;
    lz.zip_fclose(zf);
    return true;
}

CoreResult<std::vector<uint8_t>> ZipArchive::read(size_t i, std::string_view requested) {
    const Libzip& lz = *libzip(); // loaded: the archive exists
    const ZipEntry& e = entries_[i];
    zip_file_t* zf = lz.zip_fopen_index(handle_->za, e.index, 0);
    if (!zf) return core_fail(CoreError::missing_part(std::string(requested)));
    const uint64_t cap = max_decompress_bytes();
    const uint64_t others = total_ - counted_[i];
    const uint64_t room = cap > others ? cap - others : 0;
    std::vector<uint8_t> buf;
    buf.reserve(static_cast<size_t>(std::min({e.declared_size, cap, kMaxInitialCapacity})));
    // An entry whose declared size is right is read in one step plus the one that sees its end.
    const size_t chunk =
        static_cast<size_t>(std::clamp<uint64_t>(e.declared_size + 1, 4096, kMaxReadChunk));
    auto fail_with = [&](CoreError err) {
        lz.zip_fclose(zf);
        return core_fail(std::move(err));
    };
    for (;;) {
        const size_t have = buf.size();
        buf.resize(have + chunk);
        const zip_int64_t n = lz.zip_fread(zf, buf.data() + have, chunk);
        if (n < 0) {
            buf.resize(have);
            zip_error_t* ze = lz.zip_file_get_error(zf);
            if (lz.zip_error_code_zip(ze) == ZIP_ER_CRC) {
                if (!buf.empty()) {
                    pdf_kiln::log::trace(kLogTarget, "read_zip_entry '{}': ignoring CRC mismatch",
                                         requested);
                    break;
                }
                return fail_with(
                    CoreError::io(IoError{IoErrorKind::Other, "invalid checksum (CRC error)"}));
            }
            const int code = lz.zip_error_code_zip(ze);
            if (is_system_failure(code))
                return fail_with(
                    CoreError::io(IoError{IoErrorKind::Other, lz.zip_error_strerror(ze)}));
            // Compressed data that does not inflate: the part is damaged, and the text names
            // it.
            return fail_with(
                CoreError::zip(ZipError{code, fmt::format("invalid data in part '{}' ({})",
                                                          requested, lz.zip_error_strerror(ze))}));
        }
        buf.resize(have + static_cast<size_t>(n));
        if (n == 0) break;
        if (buf.size() > cap)
            return fail_with(limit_failure(CoreError::limit_exceeded(
                fmt::format("part '{}' decompresses to more than {} bytes, past the "
                            "decompression cap (set by {})",
                            requested, cap, kCapSetting))));
        if (buf.size() > room)
            return fail_with(limit_failure(CoreError::limit_exceeded(
                fmt::format("the package decompresses to more than {} bytes in total when part "
                            "'{}' is read, past the decompression cap (set by {})",
                            cap, requested, kCapSetting))));
    }
    lz.zip_fclose(zf);
    // libzip checks the CRC-32 of data it reads; an empty entry has none to read, so its
    // recorded checksum (which must be 0) is compared here.
    if (buf.empty() && e.crc && *e.crc != 0)
        return core_fail(
            CoreError::io(IoError{IoErrorKind::Other, "invalid checksum (CRC error)"}));
    if (buf.size() > counted_[i]) {
        total_ += buf.size() - counted_[i];
        counted_[i] = buf.size();
    }
    return buf;
}

} // namespace office_kiln::core

// ---------------------------------------------------------------------------------------------
// Writing

namespace office_kiln::core {

namespace {

// The one timestamp of every entry, 1980-01-01 00:00:00, the earliest DOS date. libzip turns a
// time_t into DOS fields through the local time zone, so the time_t is made in it as well.
time_t dos_epoch() {
    std::tm tm{};
    tm.tm_year = 80;
    tm.tm_mon = 0;
    tm.tm_mday = 1;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

} // namespace

struct DeflatedText::State {
    z_stream zs{};
    int rc = Z_OK;       // the first failure of zlib, or its loading (Z_VERSION_ERROR)
    bool ended = false;  // the stream is finished and its state freed
    std::string out;     // the compressed bytes
    size_t out_used = 0; // of `out`, those written
    uint32_t crc = 0;    // of the text
    uint64_t size = 0;   // of the text
    size_t read_at = 0;  // where libzip reads `out` next

    State() {
        try {
            // As libzip deflates an entry at level 6: the same bytes for the same text.
            rc = pdf_kiln::util::deflate_init2(pdf_kiln::util::zlib(), &zs, 6, -MAX_WBITS,
                                               MAX_MEM_LEVEL);
        } catch (const std::exception&) {
            rc = Z_VERSION_ERROR;
        }
        ended = rc != Z_OK;
    }
    ~State() { end(); }
    void end() {
        if (!ended) pdf_kiln::util::zlib().deflateEnd(&zs);
        ended = true;
    }
    // Deflates `data` (all of it, or the rest of the stream when `flush` is Z_FINISH).
    void deflate(std::string_view data, int flush) {
        if (rc != Z_OK) return;
        const auto& z = pdf_kiln::util::zlib();
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        size_t left = data.size();
        for (;;) {
            const auto in = static_cast<uInt>(std::min<size_t>(left, UINT32_MAX));
            zs.avail_in = in;
            left -= in;
            for (;;) {
                if (out.size() - out_used < 4096)
                    out.resize(std::max<size_t>(out.size() * 2, size_t{64} << 10));
                zs.next_out = reinterpret_cast<Bytef*>(out.data() + out_used);
                zs.avail_out =
                    static_cast<uInt>(std::min<size_t>(out.size() - out_used, UINT32_MAX));
                const uInt room = zs.avail_out;
                const int r = z.deflate(&zs, left ? Z_NO_FLUSH : flush);
                out_used += room - zs.avail_out;
                if (r == Z_STREAM_END) return;
                if (r != Z_OK && r != Z_BUF_ERROR) {
                    rc = r;
                    return;
                }
                if (zs.avail_in == 0 && zs.avail_out != 0 && (flush != Z_FINISH || left)) break;
            }
            if (!left) return;
        }
    }
};

DeflatedText::DeflatedText() : state_(std::make_unique<State>()) {}
DeflatedText::DeflatedText(DeflatedText&&) noexcept = default;
DeflatedText& DeflatedText::operator=(DeflatedText&&) noexcept = default;
DeflatedText::~DeflatedText() = default;

void DeflatedText::append(std::string_view piece) {
    if (!state_) return; // moved from
    State& s = *state_;
    if (s.rc != Z_OK || piece.empty()) return;
    const auto& z = pdf_kiln::util::zlib();
    for (size_t at = 0; at < piece.size();) {
        const auto n = static_cast<uInt>(std::min<size_t>(piece.size() - at, UINT32_MAX));
        s.crc = static_cast<uint32_t>(
            z.crc32(s.crc, reinterpret_cast<const Bytef*>(piece.data() + at), n));
        at += n;
    }
    s.size += piece.size();
    s.deflate(piece, Z_NO_FLUSH);
}

struct ZipWriter::Handle {
    std::deque<std::vector<uint8_t>> data; // entry data, read by `za` when it is closed
    std::deque<std::string> text;          // the same for entries handed over as text
    zip_source_t* out = nullptr;           // the in-memory archive
    // The entries deflated as they were written: their compressed bytes, read the same way.
    std::deque<std::unique_ptr<DeflatedText::State>> deflated;
    zip_t* za = nullptr;
    ~Handle() {
        if (za) libzip()->zip_discard(za);
        if (out) libzip()->zip_source_free(out);
    }
};

ZipWriter::ZipWriter(std::unique_ptr<Handle> h) : handle_(std::move(h)) {}
ZipWriter::ZipWriter(ZipWriter&&) noexcept = default;
ZipWriter& ZipWriter::operator=(ZipWriter&&) noexcept = default;
ZipWriter::~ZipWriter() = default;

CoreResult<ZipWriter> ZipWriter::create() {
    const Libzip* loaded = libzip();
    if (!loaded) return core_fail(CoreError::zip(unavailable()));
    const Libzip& lz = *loaded;
    auto h = std::make_unique<Handle>();
    zip_error_t err;
    lz.zip_error_init(&err);
    h->out = lz.zip_source_buffer_create(nullptr, 0, 0, &err);
    if (h->out) {
        // Keep the buffer alive past zip_close, which would otherwise free it.
        lz.zip_source_keep(h->out);
        h->za = lz.zip_open_from_source(h->out, ZIP_TRUNCATE, &err);
    }
    if (!h->out || !h->za) {
        ZipError z = from_zip_error(lz, &err);
        lz.zip_error_fini(&err);
        return core_fail(CoreError::zip(std::move(z)));
    }
    lz.zip_error_fini(&err);
    return ZipWriter(std::move(h));
}

CoreResult<void> ZipWriter::add_entry(std::string_view name, std::vector<uint8_t> data) {
    return add_stored(name, std::move(data), handle_->data);
}

CoreResult<void> ZipWriter::add_entry(std::string_view name, std::string&& data) {
    return add_stored(name, std::move(data), handle_->text);
}

CoreResult<void> ZipWriter::add_entry(std::string_view name, DeflatedText&& text) {
    if (!text.state_) return core_fail(CoreError::zip(zip_error_from_code(ZIP_ER_INVAL)));
    DeflatedText::State& s = *text.state_;
    // An empty entry is stored as libzip stores one given no data.
    if (s.rc == Z_OK && s.size == 0) return add_entry(name, std::string());
    s.deflate({}, Z_FINISH);
    s.end();
    if (s.rc != Z_OK) {
        const char* why = s.rc == Z_VERSION_ERROR ? pdf_kiln::util::kLibzUnavailable
                                                  : "the text could not be compressed";
        return core_fail(CoreError::zip(ZipError{ZIP_ER_INTERNAL, why}));
    }
    return add_stored(name, std::move(text.state_), handle_->deflated);
}

namespace {

// A source that reads the stored data where it is (libzip copies only the fragment list).
zip_source_t* stored_source(const Libzip& lz, const std::vector<uint8_t>& d, zip_error_t* err) {
    return lz.zip_source_buffer_create(d.data(), d.size(), 0, err);
}

zip_source_t* stored_source(const Libzip& lz, const std::string& d, zip_error_t* err) {
    return lz.zip_source_buffer_create(d.data(), d.size(), 0, err);
}

// A source that hands libzip the compressed bytes with their sizes, method and checksum, which
// it then stores as they are.
zip_source_t* stored_source(const Libzip& lz, const std::unique_ptr<DeflatedText::State>& d,
                            zip_error_t* err) {
    const auto callback = [](void* user, void* data, zip_uint64_t len,
                             zip_source_cmd_t cmd) -> zip_int64_t {
        auto& s = *static_cast<DeflatedText::State*>(user);
        switch (cmd) {
        case ZIP_SOURCE_OPEN: s.read_at = 0; return 0;
        case ZIP_SOURCE_READ: {
            const size_t n = std::min<size_t>(len, s.out_used - s.read_at);
            std::copy_n(s.out.data() + s.read_at, n, static_cast<char*>(data));
            s.read_at += n;
            return static_cast<zip_int64_t>(n);
        }
        case ZIP_SOURCE_CLOSE:
        case ZIP_SOURCE_FREE: return 0;
        case ZIP_SOURCE_STAT: {
            if (len < sizeof(zip_stat_t)) return -1;
            auto* st = static_cast<zip_stat_t*>(data);
            libzip()->zip_stat_init(st);
            st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC;
            st->size = s.size;
            st->comp_size = s.out_used;
            st->comp_method = ZIP_CM_DEFLATE;
            st->crc = s.crc;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR: {
            if (len < 2 * sizeof(int)) return -1;
            const int codes[2] = {ZIP_ER_INTERNAL, 0};
            std::copy_n(codes, 2, static_cast<int*>(data));
            return 2 * sizeof(int);
        }
        case ZIP_SOURCE_SUPPORTS: return ZIP_SOURCE_SUPPORTS_READABLE;
        default: return -1;
        }
    };
    return lz.zip_source_function_create(callback, d.get(), err);
}

} // namespace

template <class Bytes>
CoreResult<void> ZipWriter::add_stored(std::string_view name, Bytes data,
                                       std::deque<Bytes>& store) {
    zip_t* za = handle_->za;
    if (!za) return core_fail(CoreError::zip(zip_error_from_code(ZIP_ER_INVAL)));
    const Libzip& lz = *libzip(); // loaded: the archive exists
    const std::string cname(name);
    if (cname.size() != name.size() || cname.find('\0') != std::string::npos)
        return core_fail(CoreError::zip(zip_error_from_code(ZIP_ER_INVAL)));
    if (lz.zip_name_locate(za, cname.c_str(), ZIP_FL_ENC_RAW) >= 0)
        return core_fail(CoreError::zip(ZipError{ZIP_ER_EXISTS, "Duplicate filename: " + cname}));
    store.push_back(std::move(data));
    const auto& stored = store.back();
    zip_error_t err;
    lz.zip_error_init(&err);
    zip_source_t* src = stored_source(lz, stored, &err);
    if (!src) {
        ZipError z = from_zip_error(lz, &err);
        lz.zip_error_fini(&err);
        return core_fail(CoreError::zip(std::move(z)));
    }
    lz.zip_error_fini(&err);
    const zip_int64_t idx = lz.zip_file_add(za, cname.c_str(), src, ZIP_FL_ENC_UTF_8);
    if (idx < 0) {
        lz.zip_source_free(src);
        ZipError z = from_zip_error(lz, lz.zip_get_error(za));
        if (z.code == ZIP_ER_EXISTS) z.message = "Duplicate filename: " + cname;
        return core_fail(CoreError::zip(std::move(z)));
    }
    const auto i = static_cast<zip_uint64_t>(idx);
    if (lz.zip_set_file_compression(za, i, ZIP_CM_DEFLATE, 6) != 0 ||
        lz.zip_file_set_mtime(za, i, dos_epoch(), 0) != 0 ||
        lz.zip_file_set_external_attributes(za, i, 0, ZIP_OPSYS_UNIX, 0100644u << 16) != 0)
        return core_fail(CoreError::zip(from_zip_error(lz, lz.zip_get_error(za))));
    return {};
}

CoreResult<std::vector<uint8_t>> ZipWriter::finish() {
    zip_t* za = handle_->za;
    if (!za) return core_fail(CoreError::zip(zip_error_from_code(ZIP_ER_INVAL)));
    const Libzip& lz = *libzip(); // loaded: the archive exists
    if (lz.zip_close(za) != 0) {
        ZipError z = from_zip_error(lz, lz.zip_get_error(za));
        return core_fail(CoreError::zip(std::move(z)));
    }
    handle_->za = nullptr;
    // The entries are in the archive now: their data goes before the archive is copied out.
    handle_->data.clear();
    handle_->text.clear();
    handle_->deflated.clear();
    zip_source_t* out = handle_->out;
    std::vector<uint8_t> bytes;
    auto source_failure = [&] {
        ZipError z = from_zip_error(lz, lz.zip_source_error(out));
        return core_fail(CoreError::zip(std::move(z)));
    };
    if (lz.zip_source_open(out) != 0) return source_failure();
    if (lz.zip_source_seek(out, 0, SEEK_END) != 0) {
        lz.zip_source_close(out);
        return source_failure();
    }
    const zip_int64_t size = lz.zip_source_tell(out);
    lz.zip_source_seek(out, 0, SEEK_SET);
    if (size > 0) {
        bytes.resize(static_cast<size_t>(size));
        const zip_int64_t got = lz.zip_source_read(out, bytes.data(), bytes.size());
        if (got != size) {
            lz.zip_source_close(out);
            return source_failure();
        }
    }
    lz.zip_source_close(out);
    handle_->data.clear();
    return bytes;
}

namespace {

// The file that writing to `path` should change: `path` itself, or, when it is a symbolic link,
// the file the chain of links ends at (which need not exist yet). Renaming a new file over the
// link would replace the link instead of the file it points to.
CoreResult<std::filesystem::path> write_target(const std::filesystem::path& path) {
    namespace fs = std::filesystem;
    fs::path target = path;
    for (int hops = 0;; ++hops) {
        std::error_code ec;
        const fs::file_status st = fs::symlink_status(target, ec);
        if (ec || !fs::is_symlink(st)) return target;
        if (hops == 40) return core_fail(CoreError::io(IoError::from_errno(ELOOP)));
        fs::path next = fs::read_symlink(target, ec);
        if (ec) return core_fail(CoreError::io(IoError::from_errno(ec.value())));
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
}

} // namespace

CoreResult<void> write_file_replacing(const std::filesystem::path& requested,
                                      std::span<const uint8_t> bytes) {
    namespace fs = std::filesystem;
    auto resolved = write_target(requested);
    if (!resolved) return core_fail(std::move(resolved.error()));
    const fs::path& path = *resolved;
    // A directory can never be replaced by a file: say so before writing anything.
    if (struct stat target; ::stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode))
        return core_fail(CoreError::io(IoError::from_errno(EISDIR)));
    const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
    const std::string base = path.filename().string();
    std::random_device rd;
    int fd = -1;
    fs::path tmp;
    for (int attempt = 0; attempt < 64 && fd < 0; ++attempt) {
        tmp = dir / fmt::format(".{}.{:08x}.tmp", base, rd());
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) return core_fail(CoreError::io(IoError::from_errno(errno)));
    }
    if (fd < 0) return core_fail(CoreError::io(IoError::from_errno(EEXIST)));
    auto fail_errno = [&](int e) {
        ::close(fd);
        ::unlink(tmp.c_str());
        return core_fail(CoreError::io(IoError::from_errno(e)));
    };
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail_errno(errno);
        }
        done += static_cast<size_t>(n);
    }
    // A file that is replaced keeps its permissions.
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::fchmod(fd, st.st_mode & 07777);
    if (::fsync(fd) != 0) return fail_errno(errno);
    if (::close(fd) != 0) {
        const int e = errno;
        ::unlink(tmp.c_str());
        return core_fail(CoreError::io(IoError::from_errno(e)));
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        const int e = errno;
        ::unlink(tmp.c_str());
        return core_fail(CoreError::io(IoError::from_errno(e)));
    }
    return {};
}

} // namespace office_kiln::core
