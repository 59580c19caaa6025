#include "wire.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace kiln {

namespace {

using namespace std::string_view_literals;

template <class T> void put(std::vector<uint8_t>& out, T v) {
    uint8_t b[sizeof v];
    std::memcpy(b, &v, sizeof v); // little-endian machines only, as the engine
    out.insert(out.end(), b, b + sizeof v);
}

struct Reader {
    std::span<const uint8_t> b;
    size_t pos = 0;

    bool need(size_t n) const { return b.size() - pos >= n; }
    template <class T> std::expected<T, std::string> get() {
        if (!need(sizeof(T))) return std::unexpected("answer ends early");
        T v;
        std::memcpy(&v, b.data() + pos, sizeof v);
        pos += sizeof v;
        return v;
    }
    std::expected<std::span<const uint8_t>, std::string> take(size_t n) {
        if (!need(n)) return std::unexpected("answer ends early");
        auto s = b.subspan(pos, n);
        pos += n;
        return s;
    }
};

std::string as_string(std::span<const uint8_t> s) {
    return std::string(s.begin(), s.end());
}

std::expected<Map, std::string> read_fields(Reader& r, int depth, bool keep_lists);
std::expected<void, std::string> check_fields(Reader& r, int depth);

// With `keep_lists` false, lists of maps are checked but not kept (their field stays empty).
std::expected<Value, std::string> read_value(Reader& r, int depth, bool keep_lists) {
    auto tag = r.get<uint8_t>();
    if (!tag) return std::unexpected(tag.error());
    Value out;
    auto fail = [](const std::string& e) { return std::unexpected(e); };
    switch (*tag) {
    case 1: {
        auto v = r.get<int32_t>();
        if (!v) return fail(v.error());
        out.v = *v;
        break;
    }
    case 2: {
        auto v = r.get<int64_t>();
        if (!v) return fail(v.error());
        out.v = *v;
        break;
    }
    case 3: {
        auto v = r.get<uint64_t>();
        if (!v) return fail(v.error());
        out.v = std::bit_cast<double>(*v);
        break;
    }
    case 4: {
        auto v = r.get<uint8_t>();
        if (!v) return fail(v.error());
        out.v = *v != 0;
        break;
    }
    case 5:
    case 6: {
        auto n = r.get<uint32_t>();
        if (!n) return fail(n.error());
        auto s = r.take(*n);
        if (!s) return fail(s.error());
        if (*tag == 5)
            out.v = as_string(*s);
        else
            out.v = std::vector<uint8_t>(s->begin(), s->end());
        break;
    }
    case 7:
    case 8: {
        auto n = r.get<uint32_t>();
        if (!n) return fail(n.error());
        if (*tag == 7) {
            std::vector<int32_t> l;
            for (uint32_t i = 0; i < *n; ++i) {
                auto v = r.get<int32_t>();
                if (!v) return fail(v.error());
                l.push_back(*v);
            }
            out.v = std::move(l);
        } else {
            std::vector<uint64_t> l;
            for (uint32_t i = 0; i < *n; ++i) {
                auto v = r.get<uint64_t>();
                if (!v) return fail(v.error());
                l.push_back(*v);
            }
            out.v = std::move(l);
        }
        break;
    }
    case 9: {
        auto n = r.get<uint32_t>();
        if (!n) return fail(n.error());
        std::vector<std::string> l;
        for (uint32_t i = 0; i < *n; ++i) {
            auto len = r.get<uint32_t>();
            if (!len) return fail(len.error());
            auto s = r.take(*len);
            if (!s) return fail(s.error());
            l.push_back(as_string(*s));
        }
        out.v = std::move(l);
        break;
    }
    case 10: {
        if (depth > 64) return fail("answer nests too deeply");
        auto n = r.get<uint32_t>();
        if (!n) return fail(n.error());
        std::vector<Map> l;
        if (keep_lists)
            l.reserve(std::min<size_t>(*n, (r.b.size() - r.pos) / 4)); // a map takes 4 bytes
        for (uint32_t i = 0; i < *n; ++i) {
            auto len = r.get<uint32_t>();
            if (!len) return fail(len.error());
            auto blob = r.take(*len);
            if (!blob) return fail(blob.error());
            Reader inner{*blob, 0};
            if (!keep_lists) {
                if (auto ok = check_fields(inner, depth + 1); !ok) return fail(ok.error());
                continue;
            }
            auto m = read_fields(inner, depth + 1, keep_lists);
            if (!m) return fail(m.error());
            l.push_back(std::move(*m));
        }
        if (keep_lists) out.v = std::move(l);
        break;
    }
    default: break;
    }
    return out;
}

std::expected<Map, std::string> read_fields(Reader& r, int depth, bool keep_lists) {
    auto count = r.get<uint16_t>();
    if (!count) return std::unexpected(count.error());
    Map m;
    m.fields.reserve(std::min<size_t>(*count, (r.b.size() - r.pos) / 2)); // a field takes 2 bytes
    for (uint16_t i = 0; i < *count; ++i) {
        auto k = r.get<uint8_t>();
        if (!k) return std::unexpected(k.error());
        auto key = r.take(*k);
        if (!key) return std::unexpected(key.error());
        auto v = read_value(r, depth, keep_lists);
        if (!v) return std::unexpected(v.error());
        m.fields.push_back(Field{as_string(*key), std::move(*v)});
    }
    return m;
}

// The checks of read_fields without building the map: a long list of maps that is only
// printed is checked without a map per entry.
std::expected<void, std::string> check_fields(Reader& r, int depth) {
    auto count = r.get<uint16_t>();
    if (!count) return std::unexpected(count.error());
    for (uint16_t i = 0; i < *count; ++i) {
        auto k = r.get<uint8_t>();
        if (!k) return std::unexpected(k.error());
        if (auto key = r.take(*k); !key) return std::unexpected(key.error());
        auto v = read_value(r, depth, false);
        if (!v) return std::unexpected(v.error());
    }
    return {};
}

void append_quoted(std::string_view s, std::string& out) {
    // Short texts with nothing to escape (every key, most values) go out in one append.
    if (s.size() <= 62 && std::all_of(s.begin(), s.end(), [](char ch) {
            const auto c = static_cast<unsigned char>(ch);
            return c >= 0x20 && c != '"' && c != '\\';
        })) {
        char buf[64];
        buf[0] = '"';
        std::memcpy(buf + 1, s.data(), s.size());
        buf[s.size() + 1] = '"';
        out.append(buf, s.size() + 2);
        return;
    }
    out += '"';
    size_t plain = 0; // start of the run of bytes that go out as they are
    for (size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(s.substr(plain, i - plain));
        plain = i + 1;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        }
        }
    }
    out.append(s.substr(plain));
    out += '"';
}

std::string quote(const std::string& s) {
    std::string out;
    append_quoted(s, out);
    return out;
}

// The shortest text that reads back the same, written at `at` (room for 32 characters);
// gives the end of the text.
char* put_number(double d, char* at) {
    // Whole numbers below 10^5 (most page sizes) print as integers do, the shortest form here
    // too (from 10^5 on, 1e+05 may be shorter); the general search is slow.
    if (d > -1e5 && d < 1e5 && d == static_cast<double>(static_cast<int64_t>(d)) &&
        !(d == 0 && std::signbit(d)))
        return std::to_chars(at, at + 32, static_cast<int64_t>(d)).ptr;
    // The shortest-form search is slow, and page sizes repeat page after page (width and
    // height in turn): the texts of the last few numbers are kept.
    struct Memo {
        uint64_t bits = 0;
        uint8_t size = 0; // 0: empty
        char text[31];
    };
    thread_local std::array<Memo, 4> memo;
    thread_local size_t next = 0;
    const auto bits = std::bit_cast<uint64_t>(d);
    for (const Memo& m : memo)
        if (m.size != 0 && m.bits == bits) {
            std::memcpy(at, m.text, m.size);
            return at + m.size;
        }
    char* const end = std::to_chars(at, at + 32, d).ptr; // 24 characters at most
    const auto size = static_cast<size_t>(end - at);
    if (size <= sizeof memo[0].text) {
        Memo& m = memo[next++ % memo.size()];
        m.bits = bits;
        m.size = static_cast<uint8_t>(size);
        std::memcpy(m.text, at, size);
    }
    return end;
}

void append_number(double d, std::string& out) {
    char buf[32];
    out.append(buf, put_number(d, buf));
}

std::string format_number(double d) {
    std::string out;
    append_number(d, out);
    return out;
}

void format_map(const Map& m, int indent, std::string& out);

void format_value(const Value& v, int indent, std::string& out) {
    const auto pad = [&] { out.append(static_cast<size_t>(indent) * 2, ' '); };
    std::visit(
        [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::monostate>)
                out += "null";
            else if constexpr (std::is_same_v<T, bool>)
                out += x ? "true" : "false";
            else if constexpr (std::is_same_v<T, double>)
                append_number(x, out);
            else if constexpr (std::is_same_v<T, int32_t> || std::is_same_v<T, int64_t>) {
                char buf[24];
                out.append(buf, std::to_chars(buf, buf + sizeof buf, x).ptr);
            } else if constexpr (std::is_same_v<T, std::string>)
                append_quoted(x, out);
            else if constexpr (std::is_same_v<T, std::vector<uint8_t>>)
                out += "\"<" + std::to_string(x.size()) + " bytes>\"";
            else if constexpr (std::is_same_v<T, std::vector<Map>>) {
                if (x.empty()) {
                    out += "[]";
                    return;
                }
                out += "[\n";
                for (size_t i = 0; i < x.size(); ++i) {
                    pad();
                    out += "  ";
                    format_map(x[i], indent + 1, out);
                    out += i + 1 < x.size() ? ",\n" : "\n";
                }
                pad();
                out += "]";
            } else {
                out += "[";
                for (size_t i = 0; i < x.size(); ++i) {
                    if (i) out += ", ";
                    if constexpr (std::is_same_v<T, std::vector<std::string>>)
                        out += quote(x[i]);
                    else if constexpr (std::is_same_v<T, std::vector<uint64_t>>)
                        out += format_number(std::bit_cast<double>(x[i]));
                    else
                        out += std::to_string(x[i]);
                }
                out += "]";
            }
        },
        v.v);
}

// Small maps (no nested lists) go on one line; others one field per line.
void format_map(const Map& m, int indent, std::string& out) {
    bool flat = m.fields.size() <= 6;
    for (const auto& f : m.fields)
        if (std::holds_alternative<std::vector<Map>>(f.value.v)) flat = false;
    const size_t pad = static_cast<size_t>(indent) * 2;
    if (m.fields.empty()) {
        out += "{}";
        return;
    }
    out += flat ? "{" : "{\n";
    for (size_t i = 0; i < m.fields.size(); ++i) {
        if (!flat) out.append(pad + 2, ' ');
        append_quoted(m.fields[i].key, out);
        out += ": ";
        format_value(m.fields[i].value, indent + 1, out);
        if (i + 1 < m.fields.size()) out += flat ? ", " : ",\n";
    }
    if (flat) {
        out += "}";
    } else {
        out += "\n";
        out.append(pad, ' ');
        out += "}";
    }
}

} // namespace

Request::Request(std::string_view op) {
    buf_.reserve(op.size() + 3);
    buf_.push_back(static_cast<uint8_t>(op.size()));
    buf_.insert(buf_.end(), op.begin(), op.end());
    count_at_ = buf_.size();
    put<uint16_t>(buf_, 0);
}

void Request::key(std::string_view k, uint8_t tag) {
    uint16_t count;
    std::memcpy(&count, buf_.data() + count_at_, 2);
    ++count;
    std::memcpy(buf_.data() + count_at_, &count, 2);
    buf_.push_back(static_cast<uint8_t>(k.size()));
    buf_.insert(buf_.end(), k.begin(), k.end());
    buf_.push_back(tag);
}

Request& Request::i32(std::string_view k, int32_t v) {
    key(k, 1);
    put(buf_, v);
    return *this;
}
Request& Request::i64(std::string_view k, int64_t v) {
    key(k, 2);
    put(buf_, v);
    return *this;
}
Request& Request::f64(std::string_view k, double v) {
    key(k, 3);
    put(buf_, std::bit_cast<uint64_t>(v));
    return *this;
}
Request& Request::boolean(std::string_view k, bool v) {
    key(k, 4);
    buf_.push_back(v ? 1 : 0);
    return *this;
}
Request& Request::str(std::string_view k, std::string_view v) {
    key(k, 5);
    put(buf_, static_cast<uint32_t>(v.size()));
    buf_.insert(buf_.end(), v.begin(), v.end());
    return *this;
}
Request& Request::bytes(std::string_view k, std::span<const uint8_t> v) {
    key(k, 6);
    put(buf_, static_cast<uint32_t>(v.size()));
    buf_.insert(buf_.end(), v.begin(), v.end());
    return *this;
}
Request& Request::i32_list(std::string_view k, std::span<const int32_t> v) {
    key(k, 7);
    put(buf_, static_cast<uint32_t>(v.size()));
    for (int32_t x : v) put(buf_, x);
    return *this;
}
Request& Request::f64_list(std::string_view k, std::span<const double> v) {
    key(k, 8);
    put(buf_, static_cast<uint32_t>(v.size()));
    for (double x : v) put(buf_, std::bit_cast<uint64_t>(x));
    return *this;
}
Request& Request::str_list(std::string_view k, std::span<const std::string> v) {
    key(k, 9);
    put(buf_, static_cast<uint32_t>(v.size()));
    for (const auto& s : v) {
        put(buf_, static_cast<uint32_t>(s.size()));
        buf_.insert(buf_.end(), s.begin(), s.end());
    }
    return *this;
}
Request& Request::raw(std::string_view k, uint8_t tag, std::span<const uint8_t> payload) {
    key(k, tag);
    buf_.insert(buf_.end(), payload.begin(), payload.end());
    return *this;
}

const Field* Map::find(std::string_view key) const {
    for (const auto& f : fields)
        if (f.key == key) return &f;
    return nullptr;
}

const Value* Answer::get(std::string_view key) const {
    const Field* f = fields.find(key);
    return f ? &f->value : nullptr;
}

std::optional<int32_t> Answer::i32(std::string_view key) const {
    const Value* v = get(key);
    if (!v || !std::holds_alternative<int32_t>(v->v)) return std::nullopt;
    return std::get<int32_t>(v->v);
}
std::optional<double> Answer::f64(std::string_view key) const {
    const Value* v = get(key);
    if (!v || !std::holds_alternative<double>(v->v)) return std::nullopt;
    return std::get<double>(v->v);
}
std::optional<bool> Answer::boolean(std::string_view key) const {
    const Value* v = get(key);
    if (!v || !std::holds_alternative<bool>(v->v)) return std::nullopt;
    return std::get<bool>(v->v);
}
std::optional<std::string> Answer::str(std::string_view key) const {
    const Value* v = get(key);
    if (!v || !std::holds_alternative<std::string>(v->v)) return std::nullopt;
    return std::get<std::string>(v->v);
}
const std::vector<Map>* Answer::maps(std::string_view key) const {
    const Value* v = get(key);
    if (!v || !std::holds_alternative<std::vector<Map>>(v->v)) return nullptr;
    return &std::get<std::vector<Map>>(v->v);
}

namespace {

std::expected<Answer, std::string> decode(std::span<const uint8_t> bytes, bool keep_lists) {
    if (bytes.empty()) return std::unexpected("empty answer");
    Answer a;
    Reader r{bytes, 1};
    switch (bytes[0]) {
    case 2:
        if (bytes.size() != 1) return std::unexpected("cancelled answer with extra bytes");
        a.status = Answer::Status::Cancelled;
        return a;
    case 0: {
        a.status = Answer::Status::Failure;
        auto n = r.get<uint32_t>();
        if (!n) return std::unexpected(n.error());
        auto m = r.take(*n);
        if (!m) return std::unexpected(m.error());
        if (r.pos != bytes.size()) return std::unexpected("failure answer with extra bytes");
        a.message = as_string(*m);
        return a;
    }
    case 1: {
        a.status = Answer::Status::Success;
        auto m = read_fields(r, 0, keep_lists);
        if (!m) return std::unexpected(m.error());
        if (r.pos != bytes.size()) return std::unexpected("success answer with extra bytes");
        a.fields = std::move(*m);
        return a;
    }
    default: return std::unexpected("unknown answer status " + std::to_string(bytes[0]));
    }
}

// The printed form straight from the bytes of a checked answer, the same text format_map gives
// for the decoded map: a long list of pages is printed without building a map per page.
class WirePrinter {
public:
    // With `sink`, the text goes there whenever a good piece of it is ready, so a long answer
    // is never held whole.
    explicit WirePrinter(std::string& out, std::FILE* sink = nullptr) : out_(out), sink_(sink) {}

    void map(Reader r, int indent) {
        if (flat_scalars(r)) return;
        const auto count = *r.get<uint16_t>();
        if (count == 0) {
            out_ += "{}"sv;
            return;
        }
        bool flat = count <= 6;
        if (flat) {
            Reader scan = r;
            for (uint16_t i = 0; i < count; ++i) {
                (void)scan.take(*scan.get<uint8_t>());
                const uint8_t tag = *scan.get<uint8_t>();
                if (tag == 10) flat = false;
                skip(scan, tag);
            }
        }
        const size_t pad = static_cast<size_t>(indent) * 2;
        out_ += flat ? "{"sv : "{\n"sv;
        for (uint16_t i = 0; i < count; ++i) {
            if (!flat) out_.append(pad + 2, ' ');
            const auto key = *r.take(*r.get<uint8_t>());
            append_quoted(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()),
                          out_);
            out_ += ": "sv;
            value(r, *r.get<uint8_t>(), indent + 1);
            if (i + 1 < count) out_ += flat ? ", "sv : ",\n"sv;
        }
        if (flat) {
            out_ += "}"sv;
        } else {
            out_ += "\n"sv;
            out_.append(pad, ' ');
            out_ += "}"sv;
        }
    }

private:
    // A small map of numbers, booleans and short plain texts (a page of the open answer)
    // printed into a local buffer and appended at once: the same text map() gives. False, with
    // nothing written, for any other map.
    bool flat_scalars(Reader r) {
        constexpr size_t kMaxText = 48;
        const auto count = *r.get<uint16_t>();
        if (count == 0 || count > 6) return false;
        char buf[6 * (2 * kMaxText + 40) + 2];
        char* p = buf;
        *p++ = '{';
        for (uint16_t i = 0; i < count; ++i) {
            const auto key = *r.take(*r.get<uint8_t>());
            if (!plain_text(key, kMaxText)) return false;
            p = put_quoted(key, p);
            *p++ = ':';
            *p++ = ' ';
            switch (*r.get<uint8_t>()) {
            case 1: p = std::to_chars(p, p + 24, *r.get<int32_t>()).ptr; break;
            case 2: p = std::to_chars(p, p + 24, *r.get<int64_t>()).ptr; break;
            case 3: p = put_number(std::bit_cast<double>(*r.get<uint64_t>()), p); break;
            case 4:
                p = *r.get<uint8_t>() != 0 ? std::copy_n("true", 4, p) : std::copy_n("false", 5, p);
                break;
            case 5: {
                const auto text = *r.take(*r.get<uint32_t>());
                if (!plain_text(text, kMaxText)) return false;
                p = put_quoted(text, p);
                break;
            }
            default: return false;
            }
            if (i + 1 < count) {
                *p++ = ',';
                *p++ = ' ';
            }
        }
        *p++ = '}';
        out_.append(buf, p);
        return true;
    }

    static bool plain_text(std::span<const uint8_t> s, size_t max) {
        return s.size() <= max && std::all_of(s.begin(), s.end(), [](uint8_t c) {
                   return c >= 0x20 && c != '"' && c != '\\';
               });
    }

    static char* put_quoted(std::span<const uint8_t> s, char* p) {
        *p++ = '"';
        p = std::copy(s.begin(), s.end(), p);
        *p++ = '"';
        return p;
    }

    // Steps over a value; the answer was checked by decoding it.
    static void skip(Reader& r, uint8_t tag) {
        switch (tag) {
        case 1: r.pos += 4; break;
        case 2:
        case 3: r.pos += 8; break;
        case 4: r.pos += 1; break;
        case 5:
        case 6: r.pos += *r.get<uint32_t>(); break;
        case 7: r.pos += size_t{4} * *r.get<uint32_t>(); break;
        case 8: r.pos += size_t{8} * *r.get<uint32_t>(); break;
        case 9:
        case 10:
            for (uint32_t i = 0, n = *r.get<uint32_t>(); i < n; ++i) r.pos += *r.get<uint32_t>();
            break;
        default: break; // an unknown tag carries nothing
        }
    }

    void value(Reader& r, uint8_t tag, int indent) {
        char buf[24];
        switch (tag) {
        case 1:
            out_.append(buf, std::to_chars(buf, buf + sizeof buf, *r.get<int32_t>()).ptr);
            break;
        case 2:
            out_.append(buf, std::to_chars(buf, buf + sizeof buf, *r.get<int64_t>()).ptr);
            break;
        case 3: append_number(std::bit_cast<double>(*r.get<uint64_t>()), out_); break;
        case 4: out_ += *r.get<uint8_t>() != 0 ? "true"sv : "false"sv; break;
        case 5: {
            const auto s = *r.take(*r.get<uint32_t>());
            append_quoted(std::string_view(reinterpret_cast<const char*>(s.data()), s.size()),
                          out_);
            break;
        }
        case 6: {
            const uint32_t n = *r.get<uint32_t>(); // bytes print as their length
            r.pos += n;
            out_ += "\"<" + std::to_string(n) + " bytes>\"";
            break;
        }
        case 10: {
            const uint32_t n = *r.get<uint32_t>();
            if (n == 0) {
                out_ += "[]"sv;
                break;
            }
            const size_t pad = static_cast<size_t>(indent) * 2;
            out_ += "[\n"sv;
            for (uint32_t i = 0; i < n; ++i) {
                out_.append(pad + 2, ' ');
                map(Reader{*r.take(*r.get<uint32_t>()), 0}, indent + 1);
                out_ += i + 1 < n ? ",\n"sv : "\n"sv;
                if (sink_ && out_.size() >= (size_t{1} << 16)) flush();
            }
            out_.append(pad, ' ');
            out_ += "]"sv;
            break;
        }
        default: {
            // The short lists are printed by the decoded form's own code.
            Reader one = r;
            auto v = read_value_tagged(one);
            r.pos = one.pos;
            format_value(v, indent, out_);
        }
        }
    }

    static Value read_value_tagged(Reader& r) {
        // read_value reads the tag itself: hand it a reader that starts one byte earlier.
        Reader from{r.b, r.pos - 1};
        auto v = read_value(from, 0, true);
        r.pos = from.pos;
        return v ? std::move(*v) : Value{};
    }

public:
    void flush() {
        std::fwrite(out_.data(), 1, out_.size(), sink_);
        out_.clear();
    }

private:
    std::string& out_;
    std::FILE* sink_;
};

} // namespace

std::expected<Answer, std::string> decode_answer(std::span<const uint8_t> bytes) {
    return decode(bytes, true);
}

std::expected<Answer, std::string> decode_answer_for_print(std::vector<uint8_t> bytes) {
    auto a = decode(bytes, false);
    if (a && a->ok()) a->raw = std::move(bytes);
    return a;
}

std::string format_answer(const Answer& a) {
    std::string out;
    switch (a.status) {
    case Answer::Status::Cancelled: return "cancelled";
    case Answer::Status::Failure: return "error: " + a.message;
    case Answer::Status::Success:
        if (!a.raw.empty()) {
            out.reserve(a.raw.size() * 2);
            WirePrinter(out).map(Reader{a.raw, 1}, 0);
        } else {
            format_map(a.fields, 0, out);
        }
        return out;
    }
    return out;
}

void write_answer(const Answer& a, std::FILE* out) {
    if (a.ok() && !a.raw.empty()) {
        std::string text;
        text.reserve(size_t{1} << 17);
        WirePrinter printer(text, out);
        printer.map(Reader{a.raw, 1}, 0);
        text += '\n';
        printer.flush();
        return;
    }
    std::string text = format_answer(a);
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), out);
}

} // namespace kiln
