// kiln: the command-line host of the engine. It loads libpdf_kiln.so and drives it through its
// exports exactly as the user interface does: a posting function, lanes, encoded requests and
// shared buffers served from files.
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <thread>
#include <vector>

#include "host/host.hpp"
#include "host/office_api.hpp"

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
        "  common option: --lib PATH (default: libpdf_kiln.so beside kiln)\n"
        "values: true/false, integers (i32, or i64 when larger), decimals (f64), else text;\n"
        "  force a type with KEY:TYPE=VALUE, TYPE one of str i32 i64 f64 bool bytes (@FILE)\n"
        "  i32list f64list strlist (comma-separated)\n",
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

// Adds KEY[:TYPE]=VALUE to the request; the error text when it cannot.
std::optional<std::string> add_argument(Request& req, const std::string& arg) {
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
    } else if (type == "i32") {
        if (!parse_int(value, i32)) return "not a 32-bit integer: " + value;
        req.i32(key, i32);
    } else if (type == "i64") {
        if (!parse_int(value, i64)) return "not a 64-bit integer: " + value;
        req.i64(key, i64);
    } else if (type == "f64") {
        if (!parse_double(value, d)) return "not a number: " + value;
        req.f64(key, d);
    } else if (type == "bool") {
        if (value != "true" && value != "false") return "not true or false: " + value;
        req.boolean(key, value == "true");
    } else if (type == "bytes") {
        std::vector<uint8_t> bytes;
        if (value.empty() || value[0] != '@') return "bytes take @FILE";
        if (!read_file(value.substr(1), bytes)) return "cannot read " + value.substr(1);
        req.bytes(key, bytes);
    } else if (type == "i32list") {
        std::vector<int32_t> list;
        for (const auto& item : split(value)) {
            if (!parse_int(item, i32)) return "not a 32-bit integer: " + item;
            list.push_back(i32);
        }
        req.i32_list(key, list);
    } else if (type == "f64list") {
        std::vector<double> list;
        for (const auto& item : split(value)) {
            if (!parse_double(item, d)) return "not a number: " + item;
            list.push_back(d);
        }
        req.f64_list(key, list);
    } else if (type == "strlist") {
        req.str_list(key, split(value));
    } else {
        return "unknown type " + type;
    }
    return std::nullopt;
}

struct Options {
    std::string lib;
    std::string password;
    bool has_password = false;
    std::vector<std::string> inputs;
    std::vector<std::string> outputs;
    std::string doc;
    std::string save_bytes;
    std::vector<std::string> positional;
};

std::optional<std::string> parse_options(int argc, char** argv, int from, Options& o) {
    for (int i = from; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](std::string& out) -> bool {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--lib") {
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

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return (std::fclose(f) == 0) && written;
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
    for (const Field& f : answer.fields.fields) {
        const auto* bytes = std::get_if<std::vector<uint8_t>>(&f.value.v);
        if (!bytes) continue;
        return write_file(path, *bytes) ? 0 : fail("cannot write " + path);
    }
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
                    const std::string target = numbered_path(path, n++);
                    if (!write_file(target, *bytes)) return fail("cannot write " + target);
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
    for (size_t i = 1; i < o.positional.size(); ++i) {
        if (auto err = add_argument(req, o.positional[i])) return fail(*err);
        has_handle |=
            o.positional[i].starts_with("handleId=") || o.positional[i].starts_with("handleId:");
    }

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
    std::vector<std::unique_ptr<ByteSink>> out_files;
    for (const auto& path : o.outputs) {
        auto sink = file_sink(path);
        if (!sink) return fail(sink.error());
        out_files.push_back(std::move(*sink));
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
        outputs.push_back(host.write_buffer(std::move(f)));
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
    int rc = print_answer(answer);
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
        std::vector<std::unique_ptr<ByteSource>> in_files;
        std::vector<std::unique_ptr<ByteSink>> out_files;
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
                    auto sink = file_sink(path);
                    if (!sink)
                        problem = sink.error();
                    else
                        out_files.push_back(std::move(*sink));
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
            } else if ((*words)[i].quoted && eq != std::string::npos && arg.find(':') > eq) {
                // What the writer quoted is text, even when it reads as a number: a password
                // "123" or a title "2024" must not reach the engine as an integer it ignores.
                arg.insert(eq, ":str");
            }
            if (auto err = add_argument(req, arg)) problem = *err;
            args.push_back(std::move(arg));
        }
        if (problem) {
            rc = fail(where + *problem);
            break;
        }
        std::vector<ReaderArg> readers;
        for (auto& f : in_files) {
            kept.push_back(host.read_buffer(std::move(f)));
            readers.push_back(ReaderArg{kept.back().get(), true, std::nullopt});
        }
        std::vector<std::unique_ptr<WriteBuffer>> outputs;
        std::vector<WriteBuffer*> writers;
        for (auto& f : out_files) {
            outputs.push_back(host.write_buffer(std::move(f)));
            writers.push_back(outputs.back().get());
        }
        auto answer = host.call_for_print(lane, req, readers, writers);
        outputs.clear(); // each output file is complete once its line has run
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
    bool have_file = false;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](std::string& slot) {
            if (i + 1 >= argc) return false;
            slot = argv[++i];
            return true;
        };
        if (a == "--text" || a == "--markdown" || a == "--html" || a == "--ir-json") {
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
    const std::string cmd = argv[1];
    if (cmd == "office") return cmd_office(argc, argv);
    Options o;
    if (auto err = parse_options(argc, argv, 2, o)) {
        fail(*err);
        return usage();
    }
    if (cmd == "open") {
        if (!o.save_bytes.empty()) return usage();
        return cmd_open(o);
    }
    if (cmd == "call") return cmd_call(o);
    if (cmd == "batch") return cmd_batch(o);
    return usage();
}
