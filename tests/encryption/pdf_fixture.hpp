// Test helpers for encrypted documents: a small PDF writer whose offsets are computed, a scanner
// that finds the objects of a file without the document core, and a runner for the independent
// tools (qpdf, mutool) the tests compare with.
#pragma once

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>

#include "object.hpp"
#include "parser.hpp"

namespace kiln_test {

using pdf_kiln::Array;
using pdf_kiln::Bytes;
using pdf_kiln::ByteView;
using pdf_kiln::Dictionary;
using pdf_kiln::Object;
using pdf_kiln::ObjectKind;

// Appends to out and recurses for nested values. Strings are written in hex, so ciphertext with
// parentheses, backslashes or zero bytes needs no escaping. Names and keys are written as they are
// and so must not contain characters that PDF requires to be escaped.
inline void serialize(const Object& o, std::string& out) {
    switch (o.kind()) {
    case ObjectKind::Null: out += "null"; break;
    case ObjectKind::Boolean: out += *o.as_bool() ? "true" : "false"; break;
    case ObjectKind::Integer: out += std::to_string(*o.as_integer()); break;
    case ObjectKind::Real: out += fmt::format("{}", *o.as_number()); break;
    case ObjectKind::String:
        out += '<';
        for (uint8_t b : *o.as_string()) out += fmt::format("{:02x}", b);
        out += '>';
        break;
    case ObjectKind::Name: out += "/" + *o.as_name(); break;
    case ObjectKind::Array:
        out += '[';
        for (const Object& e : *o.as_array()) {
            serialize(e, out);
            out += ' ';
        }
        out += ']';
        break;
    case ObjectKind::Dictionary:
        out += "<<";
        for (const auto& [k, v] : *o.as_dict()) {
            out += " /" + k + " ";
            serialize(v, out);
        }
        out += " >>";
        break;
    case ObjectKind::Stream: {
        // Works on a copy so that the caller's object keeps its own dictionary. Taking /Length
        // from the data at this point makes it right for plain and encrypted bodies alike.
        Dictionary d = o.as_stream()->dict;
        d.insert("Length", Object::integer(static_cast<int64_t>(o.as_stream()->data->size())));
        serialize(Object::dictionary(d), out);
        out += "\nstream\n";
        out.append(reinterpret_cast<const char*>(o.as_stream()->data->data()),
                   o.as_stream()->data->size());
        out += "\nendstream";
        break;
    }
    case ObjectKind::Reference:
        out += fmt::format("{} {} R", o.as_reference()->id, o.as_reference()->gen);
        break;
    }
}

// A classic-xref file of objects 1..n (generation 0) and the given trailer (without /Size).
inline Bytes write_pdf(const std::vector<Object>& objects, Dictionary trailer) {
    // The second line is a comment with four bytes above 127, the customary mark that tells other
    // programs to treat the file as binary.
    std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        // The offset has to be taken before the header is appended, because a cross-reference
        // entry points at the object number itself.
        offsets.push_back(out.size());
        out += fmt::format("{} 0 obj\n", i + 1);
        serialize(objects[i], out);
        out += "\nendobj\n";
    }
    const size_t xref = out.size();
    // The count includes the free entry for object 0, so eight objects give "0 9".
    out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
    // Each entry must be exactly 20 bytes, as readers may seek straight to one. Ten digits, five
    // digits, the letter, three spaces and the newline add up to that, so the space before the
    // newline is needed.
    for (size_t off : offsets) out += fmt::format("{:010} 00000 n \n", off);
    trailer.insert("Size", Object::integer(static_cast<int64_t>(objects.size() + 1)));
    out += "trailer\n";
    serialize(Object::dictionary(trailer), out);
    out += fmt::format("\nstartxref\n{}\n%%EOF\n", xref);
    return Bytes(out.begin(), out.end());
}

// Every "N G obj" of a file parsed with the engine's parser, and the last trailer dictionary
// (or the last cross-reference stream's dictionary).
struct ScannedPdf {
    // Maps an object number to its generation and value. When a number occurs more than once, the
    // one latest in the file wins.
    std::map<uint32_t, std::pair<uint16_t, Object>> objects;
    Object trailer;
};

// Looks for " obj" in the raw bytes instead of following the cross-reference table, so a wrong
// table does not affect the result. The space in the pattern keeps "endobj" at the start of a line
// from matching.
inline ScannedPdf scan_pdf(ByteView file) {
    ScannedPdf out;
    const std::string_view text = pdf_kiln::as_text(file);
    size_t pos = 0;
    while ((pos = text.find(" obj", pos)) != std::string_view::npos) {
        // The header must be a whole line start: "N G obj".
        const size_t nl = text.find_last_of("\r\n", pos);
        const size_t start = nl == std::string_view::npos ? 0 : nl + 1;
        const std::string head(text.substr(start, pos - start));
        unsigned num = 0, gen = 0;
        int used = 0;
        // For "12 0 obj" the head is "12 0" and sscanf uses all four characters, so it is
        // accepted. "1 2 3" is rejected because only three of its five characters are used. This
        // filters out chance matches inside text or stream data.
        if (head.find_first_not_of("0123456789 ") == std::string::npos &&
            std::sscanf(head.c_str(), "%u %u%n", &num, &gen, &used) == 2 &&
            static_cast<size_t>(used) == head.size()) {
            auto parsed = pdf_kiln::parse_object(file.subspan(pos + 4));
            if (parsed) {
                Object obj = std::move(parsed->second);
                const std::string* type = obj.as_dict() ? obj.as_dict()->get_name("Type") : nullptr;
                // The trailer copy must be made before the next statement moves the object away.
                // type also points into the object and is not valid for use afterwards.
                if (obj.is_stream() && type && *type == "XRef") out.trailer = obj;
                out.objects[num] = {static_cast<uint16_t>(gen), std::move(obj)};
            }
        }
        // Moves past the match whether or not it was accepted, otherwise the loop would find the
        // same one again.
        pos += 4;
    }
    // The last classic trailer takes precedence over a cross-reference stream found above. If the
    // word is missing or what follows does not parse, the earlier result stays.
    const size_t t = text.rfind("trailer");
    if (t != std::string_view::npos) {
        auto parsed = pdf_kiln::parse_object(file.subspan(t + 7));
        if (parsed) out.trailer = std::move(parsed->second);
    }
    return out;
}

struct ToolResult {
    int status = -1;
    std::string output;
};

// Runs a shell command, capturing standard output (standard error goes to the test log).
inline ToolResult run_tool(const std::string& command) {
    ToolResult r;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return r;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) r.output.append(buf.data(), n);
    const int st = ::pclose(p);
    // A command that was ended by a signal has no exit code and gives -1, the same as one that
    // could not be started.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

inline bool have_tool(const std::string& name) {
    return run_tool("command -v " + name + " >/dev/null 2>&1").status == 0;
}

// A single quote cannot be escaped inside single quotes, so the string is closed, an escaped quote
// added, and the string opened again: it's becomes 'it'\''s'. An empty input gives '', which the
// shell still passes as an argument.
inline std::string shell_quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// A fresh directory under the system temporary directory, removed when the object goes away.
class TempDir {
public:
    TempDir() {
        // mkdtemp needs the six X characters at the end and replaces them in place, so the
        // template must be a writable string.
        std::string tmpl = (std::filesystem::temp_directory_path() / "kiln-enc-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    ~TempDir() {
        // The overload with an error code does not report a failed removal by throwing, which in a
        // destructor would end the program.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    // With a copy, the first of the two to go away would delete the directory while the other
    // still uses it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// Collects six bits per character and emits a byte once eight are there. For "TWE=", T and W give
// 19 * 64 + 22 = 1238 with 12 bits, and 1238 >> 4 is 77, 'M'. E then completes 97, 'a', and the
// two bits left over are dropped. Padding, line breaks and other characters outside the alphabet
// are skipped.
inline Bytes base64_decode(std::string_view in) {
    auto val = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    Bytes out;
    uint32_t acc = 0;
    int bits = 0;
    for (char c : in) {
        const int v = val(c);
        if (v < 0) continue;
        // Old bits are never cleared. They move up and out of the unsigned value, and the cast to
        // a byte below drops those that have already been emitted.
        acc = acc << 6 | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<uint8_t>(acc >> bits));
        }
    }
    return out;
}

} // namespace kiln_test
