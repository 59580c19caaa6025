/*
 * Opens an office document from a path, owned bytes or borrowed bytes and turns the parsed result
 * into text, Markdown, HTML, an intermediate form (IR) or JSON. For a path, the extension gives a
 * first format, which the leading bytes and then the package's main part may replace before
 * Document::from_reader picks a reader. The parsed document is held in payload_ as a shared
 * pointer to const, and the output methods dispatch on its type. HTML and JSON both go through
 * write_ir, so they see the same content. The free functions at the end wrap opening in a job and
 * run it on the caller's thread or, when the stack is too small, on a worker they wait for.
 */
#include "lib/document.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "convert_docx.hpp"
#include "convert_pptx.hpp"
#include "convert_xlsx.hpp"
#include "core/opc.hpp"
#include "core/zip.hpp"
#include "docx/text_output.hpp"
#include "ir_html.hpp"
#include "ir_json.hpp"
#include "log.hpp"

namespace office_kiln {

namespace {

constexpr std::string_view kLogTarget = "office_kiln";

// Both are compared as whole arrays with the four bytes that sniff_format reads, so the lengths
// here and its buffer have to change together.
constexpr std::array<uint8_t, 4> kCfbStart = {0xD0, 0xCF, 0x11, 0xE0};
constexpr std::array<uint8_t, 4> kZipStart = {0x50, 0x4B, 0x03, 0x04};

// Parsing recurses with the nesting of the documents; below this a parse gets a worker.
constexpr uint64_t kMinParseStack = 12ull << 20;
// Has to stay at or above kMinParseStack, or moving a parse to a worker could leave it with less
// room than the check demands: 16 MiB here against 12 MiB there.
constexpr size_t kParseThreadStack = 16ull << 20;

// The I/O error of opening a file, wrapped as the format's own error.
OfficeError open_failure(DocumentFormat f, IoError e) {
    // Package formats carry the I/O error inside a CoreError, the others directly in their own
    // error type. The return after the switch is reached only by a value that matches no case.
    switch (f) {
    case DocumentFormat::Docx: return DocxError(CoreError::io(std::move(e)));
    case DocumentFormat::Xlsx: return XlsxError(CoreError::io(std::move(e)));
    case DocumentFormat::Pptx: return PptxError(CoreError::io(std::move(e)));
    case DocumentFormat::Doc: return DocError::io(std::move(e));
    case DocumentFormat::Xls: return XlsError::io(std::move(e));
    case DocumentFormat::Ppt: return PptError::io(std::move(e));
    }
    return OfficeError::unsupported_format("(none)");
}

// Needs an rvalue: T is then the plain document type and the document is moved, not copied, into
// the const object.
template <class T> std::shared_ptr<const T> share(T&& v) {
    return std::make_shared<const T>(std::forward<T>(v));
}

OfficeResult<Document> read_docx(DocumentSource source) {
    auto doc = std::visit(
        [](auto&& s) -> docx::DocxResult<docx::DocxDocument> {
            using S = std::decay_t<decltype(s)>;
            // Unlike in the two readers below, a span and owned bytes go through the same
            // from_reader call, so only a path needs a branch.
            if constexpr (std::is_same_v<S, FileSourcePath>)
                return docx::DocxDocument::from_file(s.path);
            else
                return docx::DocxDocument::from_reader(std::move(s));
        },
        std::move(source));
    if (!doc) return std::unexpected(OfficeError(std::move(doc.error())));
    return Document(share(std::move(*doc)));
}

OfficeResult<Document> read_pptx(DocumentSource source) {
    auto package = std::visit(
        [](auto&& s) -> CoreResult<core::OpcPackage> {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, FileSourcePath>)
                return core::OpcPackage::open_file(s.path);
            else if constexpr (std::is_same_v<S, std::span<const uint8_t>>)
                return core::OpcPackage::open_borrowed(s);
            else
                return core::OpcPackage::open(std::move(s));
        },
        std::move(source));
    // The package layer reports a CoreError, which is wrapped in PptxError first so that
    // core_error_of can find it. A LimitExceeded then maps to kOfficeErrParse whatever its text
    // says.
    if (!package) return std::unexpected(OfficeError(PptxError(std::move(package.error()))));
    auto doc = pptx::PptxDocument::from_package(std::move(*package));
    if (!doc) return std::unexpected(OfficeError(std::move(doc.error())));
    return Document(share(std::move(*doc)));
}

OfficeResult<Document> read_xlsx(DocumentSource source) {
    // The workbook reader takes the archive itself, not a package.
    auto archive = std::visit(
        [](auto&& s) -> CoreResult<core::ZipArchive> {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, FileSourcePath>)
                return core::ZipArchive::from_file(s.path);
            else if constexpr (std::is_same_v<S, std::span<const uint8_t>>)
                return core::ZipArchive::from_borrowed(s);
            else
                return core::ZipArchive::from_bytes(std::move(s));
        },
        std::move(source));
    if (!archive) return std::unexpected(OfficeError(XlsxError(std::move(archive.error()))));
    auto doc = xlsx::XlsxDocument::from_archive(std::move(*archive));
    if (!doc) return std::unexpected(OfficeError(std::move(doc.error())));
    return Document(share(std::move(*doc)));
}

// The assemble functions already return a shared pointer to const, so this only moves it into the
// payload and must not go through share.
template <class T> OfficeResult<Document> wrap_legacy(OfficeResult<std::shared_ptr<const T>> r) {
    if (!r) return std::unexpected(std::move(r.error()));
    return Document(Document::Payload(std::move(*r)));
}

// The format that the content type of a package's main part names; nothing when the package
// or its main part cannot be read, so that the reader of the format the name gave reports why.
std::optional<DocumentFormat> main_part_format(const std::filesystem::path& path) {
    auto package = core::OpcPackage::open_file(path);
    if (!package) return std::nullopt;
    const auto main = package->main_document_part();
    if (!main) return std::nullopt;
    const core::ContentTypes& types = package->content_types();
    // An override for the exact part name wins over the default for its extension. Once one is
    // found its answer is final, even when it names no known format.
    if (const auto it = types.overrides.find(*main); it != types.overrides.end())
        return format_from_main_content_type(it->second);
    const std::string_view name = main->view();
    // With no override, a part named "/word/document.xml" is looked up as "xml". The extension is
    // lowered first, so "XML" finds the same entry, and a name without a dot gives no format.
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    if (const auto it = types.defaults.find(core::ascii_lowercase(name.substr(dot + 1)));
        it != types.defaults.end())
        return format_from_main_content_type(it->second);
    return std::nullopt;
}

} // namespace

// Checks only for the opposite container: a file named as a package but starting with kCfbStart,
// or the reverse, gets sibling_format. Any other start keeps the format given. Failing to open the
// file is not an error here, because Document::open tries again and reports it.
DocumentFormat sniff_format(const std::filesystem::path& path, DocumentFormat format) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return format;
    std::array<uint8_t, 4> head{};
    const ssize_t got = ::read(fd, head.data(), head.size());
    ::close(fd);
    // Covers a file shorter than four bytes as well as a failed read, which returns -1; the cast
    // keeps that comparison signed.
    if (got != static_cast<ssize_t>(head.size())) return format;
    if (is_package_format(format) ? head == kCfbStart : head == kZipStart)
        return sibling_format(format);
    return format;
}

OfficeResult<Document> Document::open(const std::filesystem::path& path) {
    const std::string& native = path.native();
    const auto ext = path_extension(native);
    // The extension ends up in the error text below, so one that is not UTF-8 is treated like a
    // missing one and reported as "(none)".
    const bool ext_utf8 = ext && check_utf8(*ext) == std::nullopt;
    std::optional<DocumentFormat> format = ext_utf8 ? format_from_extension(*ext) : std::nullopt;
    if (!format && ext_utf8) format = package_variant_format(*ext);
    if (pdf_kiln::log::enabled(pdf_kiln::log::Level::Info))
        pdf_kiln::log::info(kLogTarget, "Document::open: {} format, path '{}'",
                            optional_format_debug(format), native);
    if (!format)
        return std::unexpected(
            OfficeError::unsupported_format(ext_utf8 ? std::string(*ext) : "(none)"));

    DocumentFormat sniffed = sniff_format(path, *format);
    // Macro-enabled, template and slide-show packages are the same packages as the plain ones:
    // the main part's content type says which reader they need.
    if (is_package_format(sniffed))
        if (const auto by_content = main_part_format(path)) sniffed = *by_content;
    // This trial open exists to report a missing or unreadable file with its errno, under the
    // format settled above. The descriptor is closed at once, since the reader is handed the path
    // and not the descriptor.
    const int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(open_failure(sniffed, IoError::from_errno(errno)));
    ::close(fd);
    return from_reader(FileSourcePath{path}, sniffed);
}

// Takes the format as given: the checks of leading bytes and content type belong to
// Document::open, so callers that pass bytes must already know the format.
OfficeResult<Document> Document::from_reader(DocumentSource source, DocumentFormat format) {
    switch (format) {
    case DocumentFormat::Docx: return read_docx(std::move(source));
    case DocumentFormat::Xlsx: return read_xlsx(std::move(source));
    case DocumentFormat::Pptx: return read_pptx(std::move(source));
    case DocumentFormat::Doc: return wrap_legacy(assemble_doc(std::move(source)));
    case DocumentFormat::Xls: return wrap_legacy(assemble_xls(std::move(source)));
    case DocumentFormat::Ppt: return wrap_legacy(assemble_ppt(std::move(source)));
    }
    return std::unexpected(OfficeError::unsupported_format("(none)"));
}

// The payload holds shared pointers to const, so element_type is a const type; without
// remove_const_t none of the is_same_v tests would match and every document would take the last
// branch. The other visitors here rely on the same step.
std::string Document::plain_text() const {
    return std::visit(
        [](const auto& d) -> std::string {
            using T = std::remove_const_t<typename std::decay_t<decltype(d)>::element_type>;
            if constexpr (std::is_same_v<T, docx::DocxDocument>) {
                std::string out;
                // Newlines are trimmed only at the end: "a\n\nb\n\n" becomes "a\n\nb", and text
                // made only of newlines becomes empty.
                docx::append_blocks_text(d->blocks, out);
                while (!out.empty() && out.back() == '\n') out.pop_back();
                return out;
            } else if constexpr (std::is_same_v<T, xlsx::XlsxDocument> ||
                                 std::is_same_v<T, pptx::PptxDocument>) {
                return d->plain_text();
            } else {
                return legacy_plain_text(*d);
            }
        },
        payload_);
}

std::string Document::to_markdown() const {
    return std::visit(
        [](const auto& d) -> std::string {
            using T = std::remove_const_t<typename std::decay_t<decltype(d)>::element_type>;
            if constexpr (std::is_same_v<T, docx::DocxDocument> ||
                          std::is_same_v<T, xlsx::XlsxDocument> ||
                          std::is_same_v<T, pptx::PptxDocument>)
                return d->to_markdown();
            else
                return legacy_markdown(*d);
        },
        payload_);
}

DocumentIR Document::to_ir() const {
    return std::visit(
        [](const auto& d) -> DocumentIR {
            using T = std::remove_const_t<typename std::decay_t<decltype(d)>::element_type>;
            if constexpr (std::is_same_v<T, docx::DocxDocument>)
                return docx_to_ir(*d);
            else if constexpr (std::is_same_v<T, xlsx::XlsxDocument>)
                return xlsx_to_ir(*d);
            else if constexpr (std::is_same_v<T, pptx::PptxDocument>)
                return pptx_to_ir(*d);
            else
                return legacy_to_ir(*d);
        },
        payload_);
}

// Only an XlsDocument payload can yield warnings here; the other formats give an empty list.
std::vector<std::string> Document::warnings() const {
    if (const auto* xls = std::get_if<std::shared_ptr<const xls::XlsDocument>>(&payload_))
        return legacy_warnings(**xls);
    return {};
}

std::string Document::to_html() const {
    core::TextBuffer out;
    write_html(out);
    return out.str();
}

// A workbook is streamed straight into the sink without building a DocumentIR; other formats are
// converted whole and then emitted. A change to how workbooks are represented therefore concerns
// both xlsx_to_sink and xlsx_to_ir.
void Document::write_ir(IrSink& sink) const {
    if (const auto* xlsx = std::get_if<std::shared_ptr<const xlsx::XlsxDocument>>(&payload_))
        return xlsx_to_sink(**xlsx, sink);
    emit_ir(to_ir(), sink);
}

void Document::write_html(core::TextBuffer& out) const {
    // The object html_writer returns is a temporary that lives until the end of this statement, so
    // it outlasts the whole write_ir call.
    write_ir(*html_writer(out));
}

void Document::write_ir_json(core::TextBuffer& out) const {
    write_ir(*json_writer(out));
}

// ---- The parse-thread rule ------------------------------------------------------------------

bool process_needs_parse_thread() {
    // Evaluated once per process, so a later change of the limit goes unnoticed. A soft limit of 8
    // MiB is below the 12 MiB minimum and gives true; an unlimited stack or a failed query gives
    // false.
    static const bool needs = [] {
        struct rlimit lim {};
        if (getrlimit(RLIMIT_STACK, &lim) != 0) return false;
        return lim.rlim_cur != RLIM_INFINITY && lim.rlim_cur < kMinParseStack;
    }();
    return needs;
}

// A small process limit sends the parse to a worker even if the calling thread has a large stack
// of its own. Otherwise the thread's own size decides: 2 MiB needs a worker, 16 MiB does not, and
// a size that cannot be read counts as too small.
bool needs_parse_thread() {
    if (process_needs_parse_thread()) return true;
    // The main thread's stack grows up to the process limit just checked; asking the thread
    // library would only read the process's memory map to find the same size again.
    if (gettid() == getpid()) return false;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return true;
    size_t size = 0;
    const int rc = pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
    return rc != 0 || size < kMinParseStack;
}

namespace {

// Lives on the stack of run_on_parse_thread and is shared with the worker by pointer. The result
// stays empty until the worker fills it.
struct ParseWork {
    ParseJob job;
    std::optional<OfficeResult<Document>> result;
};

void* parse_thread_main(void* arg) {
    auto* work = static_cast<ParseWork*>(arg);
    // An exception leaving a thread's start function would end the process, so it is turned into
    // an error result here.
    try {
        work->result.emplace(work->job());
    } catch (...) {
        work->result.emplace(std::unexpected(OfficeError::unsupported_format("parsing panicked")));
    }
    // The job's inputs are released on this thread, as they would be on the caller's.
    work->job = nullptr;
    return nullptr;
}

} // namespace

OfficeResult<Document> run_on_parse_thread(ParseJob job) {
    ParseWork work{std::move(job), std::nullopt};
    pthread_attr_t attr;
    int rc = pthread_attr_init(&attr);
    if (rc == 0) {
        rc = pthread_attr_setstacksize(&attr, kParseThreadStack);
        pthread_t thread;
        // The pthread calls return their error number instead of setting errno, so rc carries the
        // first failure down to the message below.
        if (rc == 0) rc = pthread_create(&thread, &attr, parse_thread_main, &work);
        pthread_attr_destroy(&attr);
        // The join must come before work goes out of scope, since the worker writes to it; it also
        // makes the stored result visible to this thread.
        if (rc == 0) pthread_join(thread, nullptr);
    }
    if (rc != 0)
        return std::unexpected(OfficeError::unsupported_format(
            fmt::format("thread spawn failed: {}", IoError::from_errno(rc).message)));
    if (!work.result) return std::unexpected(OfficeError::unsupported_format("parsing panicked"));
    return std::move(*work.result);
}

OfficeResult<Document> run_parse_job(ParseJob job) {
    if (!needs_parse_thread()) return job();
    return run_on_parse_thread(std::move(job));
}

OfficeResult<Document> open_document_file(const std::filesystem::path& path) {
    return run_parse_job([path] { return Document::open(path); });
}

OfficeResult<Document> open_document_bytes(std::vector<uint8_t> bytes, DocumentFormat format) {
    // The job is a const lambda, so a vector captured by value could not be moved out of it.
    // Through the shared pointer the bytes reach the reader without a copy, but the vector is
    // given up on the first call, so the job can run only once.
    auto shared = std::make_shared<std::vector<uint8_t>>(std::move(bytes));
    return run_parse_job(
        [shared, format] { return Document::from_reader(std::move(*shared), format); });
}

// Only the view is captured, so the caller's bytes must stay valid at least until this returns. A
// worker does not extend that, because it is joined before the result is handed back.
OfficeResult<Document> open_borrowed_bytes(std::span<const uint8_t> bytes, DocumentFormat format) {
    return run_parse_job(
        [bytes, format] { return Document::from_reader(std::span<const uint8_t>(bytes), format); });
}

} // namespace office_kiln
