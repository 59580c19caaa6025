// kiln: the command-line host of the engine. It loads libpdf_kiln.so and drives it through its
// exports exactly as the user interface does: a posting function, lanes, encoded requests and
// shared buffers served from files.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <malloc.h>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "host/host.hpp"
#include "host/office_api.hpp"
#include "host/operation_keys.hpp"
#include "host/output_file.hpp"

namespace {

using namespace kiln;

int usage() {
    std::fputs(
        "usage:\n"
        "  kiln open FILE [--password P]\n"
        "      open FILE through a read stream and print the document's description\n"
        "  kiln office FILE [--text|--markdown|--html|--ir-json|--save-as OUT]\n"
        "      print an office document's (DOCX, XLSX, PPTX, DOC, XLS, PPT) plain text (the\n"
        "      default), Markdown, HTML fragment or IR JSON, or save it as OUT (.docx, .xlsx,\n"
        "      .pptx by OUT's extension)\n"
        "  kiln office --from-markdown FILE.md --format docx|xlsx|pptx --out OUT\n"
        "      create an office document from Markdown\n"
        "  kiln call OP [KEY=VALUE...] [--in FILE]... [--out FILE]... [--doc FILE [--password P]]\n"
        "      run any operation; --in adds a read stream, --out a write stream, --doc opens\n"
        "      FILE on the same lane first and passes its handleId; --save-bytes FILE writes\n"
        "      the answer's first bytes field (a rendered page's PNG, say) to FILE, or each\n"
        "      element's bytes of a list (extractImages' images) to FILE-0, FILE-1, ... (the\n"
        "      number goes before FILE's extension)\n"
        "  kiln batch FILE|-\n"
        "      run one operation a line on one lane, each line as `kiln call` takes it:\n"
        "      OP [KEY=VALUE...] [--in FILE]... [--out FILE]...; blank lines and lines\n"
        "      starting with # are skipped; a value may be double-quoted, and is then text;\n"
        "      @handle stands for the handleId of the latest answer that carried one; the\n"
        "      first failure ends the run with its line number and status 1\n"
        "  common options: --lib PATH (default: libpdf_kiln.so beside kiln); --quiet (errors\n"
        "      only) or --log-level error|warn|info|debug (default warn, or what the\n"
        "      environment variable PDF_KILN_LOG names); debug shows every repeat of a warning\n"
        "      that is otherwise shown once per document\n"
        "values: a key the operation reads takes the type it is read as (page=abc is an\n"
        "  error, title=2024 is text); any other key is warned of, and its value typed by its\n"
        "  look: true/false, integers (i32, or i64 when larger), decimals (f64), else text;\n"
        "  force a type with KEY:TYPE=VALUE, TYPE one of str i32 i64 f64 bool bytes (@FILE)\n"
        "  i32list f64list strlist (comma-separated)\n"
        "--out and --save-bytes files are replaced only when the operation succeeds\n",
        stderr);
    return 2;
}

int fail(const std::string& message) {
    std::fprintf(stderr, "kiln: %s\n", message.c_str());
    return 1;
}

// Files are read and written through stdio rather than the standard streams: the first stream a
// process makes sets up the C++ locale machinery, a good part of a small run's start.

// Appends what `f` gives until its end or a read error to `out` (a string or a byte vector);
// false after a read error.
template <typename Bytes> bool append_all(std::FILE* f, Bytes& out) {
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    return std::ferror(f) == 0;
}

// What `f` gives until its end or a read error; `failed` tells which.
std::string read_all(std::FILE* f, bool& failed) {
    std::string out;
    failed = !append_all(f, out);
    return out;
}

bool read_file(const std::string& path, std::vector<uint8_t>& out) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    out.clear();
    const bool read = append_all(f, out);
    std::fclose(f);
    return read; // false for a directory or a read error: not the file's bytes
}

template <class T> bool parse_int(std::string_view s, T& out) {
    auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

bool parse_double(const std::string& s, double& out) {
    if (s.empty()) return false;
    char* end = nullptr;
    errno = 0;
    out = std::strtod(s.c_str(), &end);
    return errno == 0 && end == s.c_str() + s.size();
}

std::vector<std::string> split(const std::string& s) {
    std::vector<std::string> out;
    if (s.empty()) return out;
    size_t start = 0;
    for (;;) {
        const size_t comma = s.find(',', start);
        out.push_back(s.substr(start, comma - start));
        if (comma == std::string::npos) return out;
        start = comma + 1;
    }
}

// The explicit type a key's type is given as; "int" takes an i32, or an i64 when larger.
std::string_view type_name(KeyType type) {
    switch (type) {
    case KeyType::Integer: return "int";
    case KeyType::Long: return "i64";
    case KeyType::Number: return "f64";
    case KeyType::Boolean: return "bool";
    case KeyType::Text: return "str";
    case KeyType::Bytes: return "bytes";
    case KeyType::IntegerList: return "i32list";
    case KeyType::NumberList: return "f64list";
    case KeyType::TextList: return "strlist";
    }
    return "str";
}

// Whether a value given with the explicit type `type` is read by the engine as `want`.
bool fits(std::string_view type, KeyType want) {
    switch (want) {
    case KeyType::Integer:
    case KeyType::Long: return type == "i32" || type == "i64";
    case KeyType::Number: return type == "i32" || type == "i64" || type == "f64";
    default: return type == type_name(want);
    }
}

// The operation a request is for and the form it asks for (its editOp or pageOp), for checking
// its arguments, and what the checks found to warn of.
struct ArgumentCheck {
    std::string op;
    std::string form;
    std::vector<std::string> warnings;
};

// The form a request's arguments ask for: the value given for the operation's form key.
std::string form_of(const std::string& op, const std::vector<std::string>& args) {
    const std::string_view key = form_key(op);
    if (key.empty()) return {};
    for (const std::string& arg : args) {
        const size_t eq = arg.find('=');
        if (eq == std::string::npos) continue;
        const std::string_view name = std::string_view(arg).substr(0, eq);
        if (name == key || (name.starts_with(key) && name[key.size()] == ':'))
            return arg.substr(eq + 1);
    }
    return {};
}

// Adds KEY[:TYPE]=VALUE to the request; the error text when it cannot. A key the operation
// reads is given the type it reads it as (page=abc is an error, title=2024 is text); any other
// key is typed by its value's look, or as text when `quoted`, and warned of. An explicit TYPE
// is kept.
std::optional<std::string> add_argument(Request& req, const std::string& arg, ArgumentCheck& check,
                                        bool quoted = false) {
    const size_t eq = arg.find('=');
    if (eq == std::string::npos || eq == 0) return "expected KEY=VALUE, got '" + arg + "'";
    std::string key = arg.substr(0, eq);
    const std::string value = arg.substr(eq + 1);
    std::string type;
    if (const size_t colon = key.find(':'); colon != std::string::npos) {
        type = key.substr(colon + 1);
        key.resize(colon);
    }
    if (key.size() > 255) return "key longer than 255 bytes: " + key;
    const KeyLookup lookup = look_up_key(check.op, check.form, key);
    if (lookup.known && !lookup.type) {
        const std::string form = check.form.empty()
                                     ? std::string()
                                     : " " + std::string(form_key(check.op)) + "=" + check.form;
        check.warnings.push_back(check.op + form + " does not read the key '" + key +
                                 "'; it is ignored");
    }
    if (lookup.type) {
        // A type given explicitly is sent as given (the way to see what the engine makes of
        // it), with a word that the operation will pass it over.
        if (!type.empty() && !fits(type, *lookup.type))
            check.warnings.push_back(key + " is read as " + std::string(describe(*lookup.type)) +
                                     "; the value of type " + type + " is passed over");
        if (type.empty()) type = type_name(*lookup.type);
    } else if (type.empty() && quoted) {
        type = "str";
    }
    // What a value that does not read as the type gets for an answer.
    const auto wrong = [&](std::string_view what, const std::string& got) -> std::string {
        return key + " takes " + std::string(what) + ", not '" + got + "'";
    };
    int32_t i32 = 0;
    int64_t i64 = 0;
    double d = 0;
    if (type.empty()) {
        if (value == "true" || value == "false")
            req.boolean(key, value == "true");
        else if (parse_int(value, i32))
            req.i32(key, i32);
        else if (parse_int(value, i64))
            req.i64(key, i64);
        else if (parse_double(value, d))
            req.f64(key, d);
        else
            req.str(key, value);
    } else if (type == "str") {
        req.str(key, value);
    } else if (type == "int") {
        if (parse_int(value, i32))
            req.i32(key, i32);
        else if (parse_int(value, i64))
            req.i64(key, i64);
        else
            return wrong("an integer", value);
    } else if (type == "i32") {
        if (!parse_int(value, i32)) return wrong("a 32-bit integer", value);
        req.i32(key, i32);
    } else if (type == "i64") {
        if (!parse_int(value, i64)) return wrong("a 64-bit integer", value);
        req.i64(key, i64);
    } else if (type == "f64") {
        if (!parse_double(value, d)) return wrong("a number", value);
        req.f64(key, d);
    } else if (type == "bool") {
        if (value != "true" && value != "false") return wrong("true or false", value);
        req.boolean(key, value == "true");
    } else if (type == "bytes") {
        std::vector<uint8_t> bytes;
        if (value.empty() || value[0] != '@')
            return wrong("the bytes of a file, given as @FILE", value);
        if (!read_file(value.substr(1), bytes)) return key + ": cannot read " + value.substr(1);
        req.bytes(key, bytes);
    } else if (type == "i32list") {
        std::vector<int32_t> list;
        for (const auto& item : split(value)) {
            if (!parse_int(item, i32)) return wrong("32-bit integers separated by commas", item);
            list.push_back(i32);
        }
        req.i32_list(key, list);
    } else if (type == "f64list") {
        std::vector<double> list;
        for (const auto& item : split(value)) {
            if (!parse_double(item, d)) return wrong("numbers separated by commas", item);
            list.push_back(d);
        }
        req.f64_list(key, list);
    } else if (type == "strlist") {
        req.str_list(key, split(value));
    } else {
        return "unknown type " + type + " for " + key;
    }
    return std::nullopt;
}

// The environment variable the engine reads its log level from at load; --quiet and
// --log-level set it for the engine kiln loads.
constexpr const char* kLogVariable = "PDF_KILN_LOG";

bool is_log_level(std::string_view name) {
    return name == "error" || name == "warn" || name == "info" || name == "debug" ||
           name == "trace";
}

// Whether warnings are shown at the log level asked for (--quiet, --log-level error, or
// PDF_KILN_LOG=error keep them back).
bool warnings_shown() {
    const char* level = std::getenv(kLogVariable);
    if (!level) return true;
    std::string lower(level);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower != "error";
}

// Prints what the argument checks found, unless only errors are to be shown.
void print_warnings(const ArgumentCheck& check, const std::string& where = "") {
    if (!warnings_shown()) return;
    for (const std::string& w : check.warnings)
        std::fprintf(stderr, "kiln: %swarning: %s\n", where.c_str(), w.c_str());
}

struct Options {
    std::string lib;
    std::string password;
    bool has_password = false;
    std::vector<std::string> inputs;
    std::vector<std::string> outputs;
    std::string doc;
    std::string save_bytes;
    std::optional<std::string> log_level; // --quiet gives "error"
    std::vector<std::string> positional;
};

// Applies --quiet or --log-level: the engine reads the level when kiln loads it.
void apply_log_level(const std::optional<std::string>& level) {
    if (level) ::setenv(kLogVariable, level->c_str(), 1);
}

// Reads --quiet or --log-level LEVEL at argv[i] (moving i past a value); false when argv[i] is
// neither, an error text when the level is missing or unknown.
std::expected<bool, std::string> log_option(int argc, char** argv, int& i,
                                            std::optional<std::string>& level) {
    const std::string_view a = argv[i];
    if (a == "--quiet") {
        level = "error";
        return true;
    }
    if (a != "--log-level") return false;
    if (i + 1 >= argc) return std::unexpected(std::string("--log-level needs a level"));
    const std::string value = argv[++i];
    if (!is_log_level(value))
        return std::unexpected("--log-level takes error, warn, info or debug, not '" + value + "'");
    level = value;
    return true;
}

std::optional<std::string> parse_options(int argc, char** argv, int from, Options& o) {
    for (int i = from; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](std::string& out) -> bool {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        std::string v;
        if (auto log = log_option(argc, argv, i, o.log_level); !log) {
            return log.error();
        } else if (*log) {
            continue;
        } else if (a == "--lib") {
            if (!value(o.lib)) return "--lib needs a path";
        } else if (a == "--password") {
            if (!value(o.password)) return "--password needs a value";
            o.has_password = true;
        } else if (a == "--in") {
            if (!value(v)) return "--in needs a file";
            o.inputs.push_back(v);
        } else if (a == "--out") {
            if (!value(v)) return "--out needs a file";
            o.outputs.push_back(v);
        } else if (a == "--doc") {
            if (!value(o.doc)) return "--doc needs a file";
        } else if (a == "--save-bytes") {
            if (!value(o.save_bytes)) return "--save-bytes needs a file";
        } else if (a.starts_with("--")) {
            return "unknown option " + a;
        } else {
            o.positional.push_back(a);
        }
    }
    return std::nullopt;
}

// The answer printed; 0 for success, 1 for a failure or a cancelled job.
int print_answer(const std::expected<Answer, std::string>& answer) {
    if (!answer) return fail("undecodable answer: " + answer.error());
    if (answer->cancelled()) return fail("cancelled");
    if (!answer->ok()) return fail(answer->message);
    write_answer(*answer, stdout);
    return 0;
}

// Writes `bytes` in place of the file at `path`, which stays as it was when that fails.
int write_file(const std::string& path, std::span<const uint8_t> bytes) {
    auto file = OutputFile::open(path);
    if (!file) return fail(file.error());
    if (!(*file)->write(bytes)) return fail("cannot write " + path);
    if (auto done = (*file)->commit(); !done) return fail(done.error());
    return 0;
}

// The files a job wrote put in place of their targets, once the job has succeeded; the error
// text when one cannot be.
std::optional<std::string> commit_outputs(std::vector<std::unique_ptr<OutputFile>>& files) {
    for (auto& f : files)
        if (auto done = f->commit(); !done) return done.error();
    return std::nullopt;
}

bool succeeded(const std::expected<Answer, std::string>& answer) {
    return answer && !answer->cancelled() && answer->ok();
}

// `path` with "-N" before its extension: images-2.jpg for images.jpg and 2.
std::string numbered_path(const std::string& path, size_t n) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    const bool has_ext =
        dot != std::string::npos && dot > 0 && (slash == std::string::npos || dot > slash + 1);
    const size_t at = has_ext ? dot : path.size();
    return path.substr(0, at) + "-" + std::to_string(n) + path.substr(at);
}

// Writes the answer's first bytes field to `path` (a rendered page's PNG). An answer whose bytes
// sit in a list of maps (the images of extractImages) has each of them written to `path`
// numbered from 0 in list order; an empty list writes nothing. An answer without bytes is an
// error.
int save_bytes_field(const Answer& answer, const std::string& path) {
    if (const auto bytes = answer.first_bytes()) return write_file(path, *bytes);
    // Printing leaves lists of maps in the answer's bytes; read them in full here.
    auto full = decode_answer(answer.raw.span());
    if (!full) return fail("undecodable answer: " + full.error());
    for (const Field& f : full->fields.fields) {
        const auto* maps = std::get_if<std::vector<Map>>(&f.value.v);
        if (!maps) continue;
        size_t n = 0;
        for (const Map& m : *maps)
            for (const Field& item : m.fields)
                if (const auto* bytes = std::get_if<std::vector<uint8_t>>(&item.value.v)) {
                    if (const int rc = write_file(numbered_path(path, n++), *bytes); rc != 0)
                        return rc;
                    break;
                }
        std::fprintf(stderr, "kiln: %zu file%s written\n", n, n == 1 ? "" : "s");
        return 0;
    }
    return fail("the answer has no bytes field to save");
}

// The engine names a page by its unsigned index, so page=-1 comes back as the largest one, and
// a page past the end as "not found": a failure about the page the user asked for says the number
// given and, when the document's page count is known, that the page is out of range.
std::string page_failure(const std::string& message, int64_t given,
                         std::optional<int32_t> page_count) {
    const std::string widened = std::to_string(static_cast<uint64_t>(given));
    const std::string lead = "Page index " + widened;
    const size_t at = message.find(lead);
    if (at == std::string::npos) return message;
    const size_t end = at + lead.size();
    if (end < message.size() && message[end] >= '0' && message[end] <= '9') return message;
    const std::string head = message.substr(0, at) + "Page index " + std::to_string(given);
    if (page_count && (given < 0 || given >= *page_count))
        return head + " out of range (document has " + std::to_string(*page_count) + " pages)";
    return head + message.substr(end);
}

// The page an integer "page" argument asks for, read as the engine reads it (its low 32 bits,
// signed); nothing when there is none.
std::optional<int64_t> page_argument(const std::vector<std::string>& args) {
    for (const std::string& arg : args) {
        const size_t eq = arg.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = arg.substr(0, eq);
        if (key != "page" && key != "page:i32" && key != "page:i64") continue;
        int64_t v = 0;
        if (!parse_int(std::string_view(arg).substr(eq + 1), v)) continue;
        return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
    }
    return std::nullopt;
}

// Opens FILE on the lane through a kept read stream; the stream must outlive the handle.
std::expected<Answer, std::string> open_document(Host& host, uint64_t lane, ReadBuffer& source,
                                                 const Options& o) {
    Request req("open");
    if (o.has_password) req.str("password", o.password);
    const ReaderArg reader{&source, true, std::nullopt};
    return host.call_for_print(lane, req, std::span(&reader, 1));
}

// Ends the handle and the lane and gives the kept stream back.
void close_document(Host& host, uint64_t lane, ReadBuffer& source, int32_t handle) {
    (void)host.call(lane, Request("docDispose").i32("handleId", handle));
    host.api().lane_channel_release(lane, source.address());
}

// Kills the lane and waits (a little) for its thread to end, so the process does not exit
// while the lane is still dropping its documents.
void end_lane(Host& host, uint64_t lane) {
    host.api().lane_kill(lane);
    for (int i = 0; i < 2000 && host.api().lane_live_count() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

std::expected<Host*, std::string> make_host(const Options& o, std::unique_ptr<Host>& holder) {
    auto api = load_engine(o.lib.empty() ? default_library_path() : o.lib);
    if (!api) return std::unexpected(api.error());
    holder = std::make_unique<Host>(*api);
    return holder.get();
}

int cmd_open(const Options& o) {
    if (o.positional.size() != 1 || !o.inputs.empty() || !o.outputs.empty() || !o.doc.empty())
        return usage();
    auto src = file_source(o.positional[0]);
    if (!src) return fail(src.error());
    if ((*src)->length() == 0) return fail(o.positional[0] + ": empty file");
    std::unique_ptr<Host> holder;
    auto made = make_host(o, holder);
    if (!made) return fail(made.error());
    Host& host = **made;
    auto source = host.read_buffer(std::move(*src));
    const uint64_t lane = host.spawn_lane();
    auto answer = open_document(host, lane, *source, o);
    const int rc = print_answer(answer);
    if (rc == 0)
        close_document(host, lane, *source, answer->i32("handleId").value_or(0));
    else
        host.api().lane_channel_release(lane, source->address());
    end_lane(host, lane);
    return rc;
}

int cmd_call(const Options& o) {
    if (o.positional.empty()) return usage();
    const std::string& op = o.positional[0];
    if (op.size() > 255) return fail("operation name longer than 255 bytes");
    Request req(op);
    bool has_handle = false;
    ArgumentCheck check{op, form_of(op, o.positional), {}};
    for (size_t i = 1; i < o.positional.size(); ++i) {
        if (auto err = add_argument(req, o.positional[i], check)) return fail(*err);
        has_handle |=
            o.positional[i].starts_with("handleId=") || o.positional[i].starts_with("handleId:");
    }
    print_warnings(check);

    // Every file first, so a bad path fails before any lane exists.
    std::unique_ptr<ByteSource> doc_file;
    if (!o.doc.empty()) {
        auto src = file_source(o.doc);
        if (!src) return fail(src.error());
        doc_file = std::move(*src);
    }
    std::vector<std::unique_ptr<ByteSource>> in_files;
    for (const auto& path : o.inputs) {
        auto src = file_source(path);
        if (!src) return fail(src.error());
        in_files.push_back(std::move(*src));
    }
    std::vector<std::unique_ptr<OutputFile>> out_files;
    for (const auto& path : o.outputs) {
        auto file = OutputFile::open(path);
        if (!file) return fail(file.error());
        out_files.push_back(std::move(*file));
    }

    std::unique_ptr<Host> holder;
    auto made = make_host(o, holder);
    if (!made) return fail(made.error());
    Host& host = **made;
    std::unique_ptr<ReadBuffer> doc_source;
    std::vector<std::unique_ptr<ReadBuffer>> inputs;
    std::vector<ReaderArg> readers;
    for (auto& f : in_files) {
        inputs.push_back(host.read_buffer(std::move(f)));
        readers.push_back(ReaderArg{inputs.back().get(), false, std::nullopt});
    }
    std::vector<std::unique_ptr<WriteBuffer>> outputs;
    std::vector<WriteBuffer*> writers;
    for (auto& f : out_files) {
        outputs.push_back(host.write_buffer(f->sink()));
        writers.push_back(outputs.back().get());
    }

    const uint64_t lane = host.spawn_lane();
    int32_t doc_handle = 0;
    std::optional<int32_t> page_count;
    if (doc_file) {
        doc_source = host.read_buffer(std::move(doc_file));
        auto opened = open_document(host, lane, *doc_source, o);
        if (!opened || !opened->ok()) {
            host.api().lane_channel_release(lane, doc_source->address());
            end_lane(host, lane);
            return print_answer(opened);
        }
        doc_handle = opened->i32("handleId").value_or(0);
        page_count = opened->i32("pageCount");
        if (!has_handle) req.i32("handleId", doc_handle);
    } else if (o.has_password) {
        req.str("password", o.password);
    }

    auto answer = host.call_for_print(lane, req, readers, writers);
    if (answer && !answer->ok() && !answer->cancelled())
        if (const auto page = page_argument(o.positional))
            answer->message = page_failure(answer->message, *page, page_count);
    // Every hand-over has been served once the answer is in; the files replace their targets
    // only after a success, so a failed job leaves them as they were.
    outputs.clear();
    int rc = 0;
    if (succeeded(answer))
        if (auto err = commit_outputs(out_files)) rc = fail(*err);
    if (rc == 0) rc = print_answer(answer);
    if (rc == 0 && !o.save_bytes.empty()) rc = save_bytes_field(*answer, o.save_bytes);
    if (doc_source) close_document(host, lane, *doc_source, doc_handle);
    end_lane(host, lane);
    return rc;
}

// One word of a batch line; `quoted` when its value (after the first "=") or the whole word was
// written in double quotes.
struct BatchWord {
    std::string text;
    bool quoted = false;
};

// Splits a batch line into words: white space separates, double quotes group (and are
// removed), a backslash inside quotes keeps the next character. Fails on an open quote.
std::expected<std::vector<BatchWord>, std::string> split_batch_line(const std::string& line) {
    std::vector<BatchWord> words;
    BatchWord word;
    bool in_word = false, quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            if (c == '"') {
                quoted = false;
            } else if (c == '\\' && i + 1 < line.size()) {
                word.text.push_back(line[++i]);
            } else {
                word.text.push_back(c);
            }
        } else if (c == '"') {
            if (!in_word || word.text.find('=') != std::string::npos) word.quoted = true;
            quoted = in_word = true;
        } else if (c == ' ' || c == '\t' || c == '\r') {
            if (in_word) words.push_back(std::move(word));
            word = {};
            in_word = false;
        } else {
            word.text.push_back(c);
            in_word = true;
        }
    }
    if (quoted) return std::unexpected(std::string("unclosed quote"));
    if (in_word) words.push_back(std::move(word));
    return words;
}

// kiln batch FILE|-: one operation a line on one lane.
int cmd_batch(const Options& o) {
    if (o.positional.size() != 1 || !o.inputs.empty() || !o.outputs.empty() || !o.doc.empty() ||
        o.has_password || !o.save_bytes.empty())
        return usage();
    std::string script;
    {
        bool failed = false;
        if (o.positional[0] == "-") {
            script = read_all(stdin, failed);
        } else {
            std::FILE* f = std::fopen(o.positional[0].c_str(), "r");
            if (!f) return fail("cannot read " + o.positional[0]);
            script = read_all(f, failed);
            std::fclose(f);
        }
    }
    // Lines as they were read up to a failure, the last one also without its newline.
    std::vector<std::string> lines;
    for (size_t pos = 0; pos < script.size();) {
        const size_t nl = script.find('\n', pos);
        if (nl == std::string::npos) {
            lines.push_back(script.substr(pos));
            break;
        }
        lines.push_back(script.substr(pos, nl - pos));
        pos = nl + 1;
    }

    std::unique_ptr<Host> holder;
    auto made = make_host(o, holder);
    if (!made) return fail(made.error());
    Host& host = **made;
    const uint64_t lane = host.spawn_lane();
    // Inputs stay registered with the lane (a document opened from one reads through it in
    // later jobs) until the run ends.
    std::vector<std::unique_ptr<ReadBuffer>> kept;
    std::optional<int32_t> last_handle;
    int rc = 0;
    for (size_t n = 0; n < lines.size() && rc == 0; ++n) {
        const std::string where = "line " + std::to_string(n + 1) + ": ";
        auto words = split_batch_line(lines[n]);
        if (!words) {
            rc = fail(where + words.error());
            break;
        }
        if (words->empty() || (*words)[0].text.starts_with("#")) continue;
        const std::string& op = (*words)[0].text;
        if (op.size() > 255) {
            rc = fail(where + "operation name longer than 255 bytes");
            break;
        }
        Request req(op);
        std::vector<std::string> args;
        for (const BatchWord& w : *words) args.push_back(w.text);
        ArgumentCheck check{op, form_of(op, args), {}};
        std::vector<std::unique_ptr<ByteSource>> in_files;
        std::vector<std::unique_ptr<OutputFile>> out_files;
        std::optional<std::string> problem;
        for (size_t i = 1; i < words->size() && !problem; ++i) {
            const std::string& w = (*words)[i].text;
            if (w == "--in" || w == "--out") {
                if (i + 1 >= words->size()) {
                    problem = w + " needs a file";
                    break;
                }
                const std::string& path = (*words)[++i].text;
                if (w == "--in") {
                    auto src = file_source(path);
                    if (!src)
                        problem = src.error();
                    else
                        in_files.push_back(std::move(*src));
                } else {
                    auto file = OutputFile::open(path);
                    if (!file)
                        problem = file.error();
                    else
                        out_files.push_back(std::move(*file));
                }
                continue;
            }
            std::string arg = w;
            if (const size_t eq = arg.find('=');
                eq != std::string::npos && arg.compare(eq + 1, std::string::npos, "@handle") == 0) {
                if (!last_handle) {
                    problem = "@handle before any answer carried a handleId";
                    break;
                }
                arg = arg.substr(0, eq + 1) + std::to_string(*last_handle);
            }
            // What the writer quoted is text unless the key is read as something else: a
            // password "123" must not reach the engine as an integer it ignores.
            if (auto err = add_argument(req, arg, check, (*words)[i].quoted)) problem = *err;
        }
        if (problem) {
            rc = fail(where + *problem);
            break;
        }
        print_warnings(check, where);
        std::vector<ReaderArg> readers;
        for (auto& f : in_files) {
            kept.push_back(host.read_buffer(std::move(f)));
            readers.push_back(ReaderArg{kept.back().get(), true, std::nullopt});
        }
        std::vector<std::unique_ptr<WriteBuffer>> outputs;
        std::vector<WriteBuffer*> writers;
        for (auto& f : out_files) {
            outputs.push_back(host.write_buffer(f->sink()));
            writers.push_back(outputs.back().get());
        }
        auto answer = host.call_for_print(lane, req, readers, writers);
        outputs.clear(); // each output file is complete once its line has run
        if (succeeded(answer))
            if (auto err = commit_outputs(out_files)) {
                rc = fail(where + *err);
                break;
            }
        if (!answer) {
            rc = fail(where + "undecodable answer: " + answer.error());
        } else if (answer->cancelled()) {
            rc = fail(where + "cancelled");
        } else if (!answer->ok()) {
            rc = fail(where + answer->message);
        } else {
            write_answer(*answer, stdout);
            if (const auto id = answer->i32("handleId")) last_handle = id;
        }
    }
    std::fflush(stdout);
    for (const auto& buffer : kept) host.api().lane_channel_release(lane, buffer->address());
    end_lane(host, lane);
    kept.clear();
    return rc;
}

bool is_directory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The office readers want a deep stack: under a smaller soft stack limit the engine parses each
// document on a thread of its own with a 16 MiB stack. Raising this process's soft limit to that
// size (when the hard limit allows it) lets the main thread's stack grow as far instead, and a
// one-document run spares the thread.
void raise_stack_limit_for_office() {
    constexpr rlim_t kParseStack = rlim_t(16) << 20;
    struct rlimit lim {};
    if (getrlimit(RLIMIT_STACK, &lim) != 0) return;
    if (lim.rlim_cur == RLIM_INFINITY || lim.rlim_cur >= kParseStack) return;
    if (lim.rlim_max != RLIM_INFINITY && lim.rlim_max < kParseStack) return;
    lim.rlim_cur = kParseStack;
    (void)setrlimit(RLIMIT_STACK, &lim);
}

// kiln office FILE [--text|--markdown|--html|--ir-json|--save-as OUT] [--lib PATH]
// kiln office --from-markdown FILE.md --format docx|xlsx|pptx --out OUT [--lib PATH]
int cmd_office(int argc, char** argv) {
    std::string file, lib, form = "--text", save_as, markdown, format, out;
    std::optional<std::string> log_level;
    bool have_file = false;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](std::string& slot) {
            if (i + 1 >= argc) return false;
            slot = argv[++i];
            return true;
        };
        if (auto log = log_option(argc, argv, i, log_level); !log) {
            fail(log.error());
            return usage();
        } else if (*log) {
            continue;
        } else if (a == "--text" || a == "--markdown" || a == "--html" || a == "--ir-json") {
            form = a;
        } else if (a == "--lib") {
            if (!value(lib)) return usage();
        } else if (a == "--save-as") {
            if (!value(save_as)) return usage();
        } else if (a == "--from-markdown") {
            if (!value(markdown)) return usage();
        } else if (a == "--format") {
            if (!value(format)) return usage();
        } else if (a == "--out") {
            if (!value(out)) return usage();
        } else if (!a.starts_with("--") && !have_file) {
            file = a;
            have_file = true;
        } else {
            return usage();
        }
    }
    apply_log_level(log_level);
    // The library would take a folder for a file of that name and fail deep inside its save.
    for (const std::string* target : {&save_as, &out})
        if (!target->empty() && is_directory(*target))
            return fail(*target + ": is a directory; name the file to write (.docx, .xlsx or "
                                  ".pptx)");
    if (!markdown.empty()) {
        if (have_file || format.empty() || out.empty()) return usage();
        auto api = load_office(lib.empty() ? default_library_path() : lib);
        if (!api) return fail(api.error());
        int err = 0;
        // From the file, so that the pictures beside it are found.
        if (api->create_from_markdown_file(markdown.c_str(), format.c_str(), out.c_str(), &err) !=
            0)
            return fail((err == OFFICE_ERR_IO ? markdown : out) + ": " + office_code_name(err) +
                        " (code " + std::to_string(err) + ")");
        return 0;
    }
    if (!have_file) return usage();
    raise_stack_limit_for_office();
    auto api = load_office(lib.empty() ? default_library_path() : lib);
    if (!api) return fail(api.error());
    int err = 0;
    OfficeDocumentHandle doc = api->document_open(file.c_str(), &err);
    if (!doc)
        return fail(file + ": " + office_code_name(err) + " (code " + std::to_string(err) + ")");
    if (!save_as.empty()) {
        const int32_t code = api->save_as(doc, save_as.c_str(), &err);
        // The save succeeded, but the file may lack what a damaged source lost: say so.
        char* warnings = code == 0 ? api->save_warnings(doc, &err) : nullptr;
        api->document_free(doc);
        if (code != 0)
            return fail(save_as + ": " + office_code_name(code) + " (code " + std::to_string(code) +
                        ")");
        if (warnings) {
            std::istringstream lines(warnings);
            for (std::string line; std::getline(lines, line);)
                std::printf("warning: %s\n", line.c_str());
            api->free_string(warnings);
        }
        return 0;
    }
    char* (*render)(OfficeDocumentHandle, int*) = api->plain_text;
    if (form == "--markdown") render = api->to_markdown;
    if (form == "--html") render = api->to_html;
    if (form == "--ir-json") render = api->to_ir_json;
    char* text = render(doc, &err);
    api->document_free(doc);
    if (!text)
        return fail(file + ": " + office_code_name(err) + " (code " + std::to_string(err) + ")");
    std::fputs(text, stdout);
    if (*text && text[std::strlen(text) - 1] != '\n') std::fputc('\n', stdout);
    api->free_string(text);
    return 0;
}

// The common options may also come before the command (`kiln --quiet call ...`): they are
// moved behind it, where every command reads them. The list ends with a null, as argv does.
std::vector<char*> command_first(int argc, char** argv) {
    std::vector<char*> args(argv, argv + argc);
    size_t i = 1;
    while (i < args.size()) {
        const std::string_view a = args[i];
        if (a == "--quiet")
            i += 1;
        else if ((a == "--log-level" || a == "--lib") && i + 1 < args.size())
            i += 2;
        else
            break;
    }
    if (i > 1 && i < args.size()) std::rotate(args.begin() + 1, args.begin() + i, args.end());
    args.push_back(nullptr);
    return args;
}

} // namespace

int main(int argc, char** argv) {
    // One document per run: memory given back to the system between its large buffers would
    // only be faulted in again, so large blocks stay in the heap and the heap is not trimmed.
    // A lane thread's heap is made writable whole when it is created (the pad reaches past the
    // heap's 64 MiB), so that the huge pages the lane advises can back it from its first bytes on
    // rather than only where the heap had grown to; untouched, the room costs nothing.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    mallopt(M_TOP_PAD, 64 << 20);
    if (argc < 2) return usage();
    std::vector<char*> args = command_first(argc, argv);
    argv = args.data();
    const std::string cmd = argv[1];
    if (cmd == "office") return cmd_office(argc, argv);
    Options o;
    if (auto err = parse_options(argc, argv, 2, o)) {
        fail(*err);
        return usage();
    }
    apply_log_level(o.log_level);
    if (cmd == "open") {
        if (!o.save_bytes.empty()) return usage();
        return cmd_open(o);
    }
    if (cmd == "call") return cmd_call(o);
    if (cmd == "batch") return cmd_batch(o);
    return usage();
}
