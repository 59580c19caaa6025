#include "wire.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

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

// A little-endian word at `p`, which the caller has checked is there.
template <class T> T load(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

constexpr const char* kEndsEarly = "answer ends early";

// The payload sizes of tags 0 to 4: nothing, i32, i64, f64, bool.
constexpr uint8_t kScalarSize[] = {0, 4, 8, 8, 1};

const char* check_map(const uint8_t*& p, const uint8_t* end, int depth);

// Steps over the payload of a value with `tag` at `p`, checking it as read_value does but
// building nothing; the error, or null.
const char* check_value(const uint8_t*& p, const uint8_t* end, uint8_t tag, int depth) {
    const auto skip = [&](uint64_t n) -> const char* {
        if (static_cast<uint64_t>(end - p) < n) return kEndsEarly;
        p += n;
        return nullptr;
    };
    const auto count = [&](uint32_t& n) {
        if (end - p < 4) return false;
        n = load<uint32_t>(p);
        p += 4;
        return true;
    };
    uint32_t n = 0;
    switch (tag) {
    case 1: return skip(4);
    case 2:
    case 3: return skip(8);
    case 4: return skip(1);
    case 5:
    case 6: return count(n) ? skip(n) : kEndsEarly;
    case 7: return count(n) ? skip(uint64_t{4} * n) : kEndsEarly;
    case 8: return count(n) ? skip(uint64_t{8} * n) : kEndsEarly;
    case 9:
        if (!count(n)) return kEndsEarly;
        for (uint32_t i = 0, len = 0; i < n; ++i) {
            if (!count(len)) return kEndsEarly;
            if (const char* e = skip(len)) return e;
        }
        return nullptr;
    case 10:
        if (depth > 64) return "answer nests too deeply";
        if (!count(n)) return kEndsEarly;
        for (uint32_t i = 0, len = 0; i < n; ++i) {
            if (!count(len)) return kEndsEarly;
            const uint8_t* blob = p;
            if (const char* e = skip(len)) return e;
            if (const char* e = check_map(blob, p, depth + 1)) return e;
        }
        return nullptr;
    default: return nullptr; // an unknown tag carries nothing
    }
}

// The checks of read_fields without building the map: a long list of maps that is only
// printed is checked without a map, a key or a value per entry.
const char* check_map(const uint8_t*& p, const uint8_t* end, int depth) {
    if (end - p < 2) return kEndsEarly;
    const auto count = load<uint16_t>(p);
    p += 2;
    for (uint16_t i = 0; i < count; ++i) {
        // The key's length, the key and the tag; then the value, numbers without a call.
        if (p == end || end - p < *p + 2) return kEndsEarly;
        const uint8_t tag = p[*p + 1];
        p += *p + 2;
        if (tag < std::size(kScalarSize)) {
            if (end - p < kScalarSize[tag]) return kEndsEarly;
            p += kScalarSize[tag];
        } else if (const char* e = check_value(p, end, tag, depth)) {
            return e;
        }
    }
    return nullptr;
}

std::expected<Map, std::string> read_fields(Reader& r, int depth, bool keep_lists);

// With `keep_lists` false, lists of maps, texts and byte strings are checked but not kept (their
// field stays empty): a long text is printed, and a rendered page saved, from the answer's bytes
// rather than copied first.
std::expected<Value, std::string> read_value(Reader& r, int depth, bool keep_lists) {
    auto tag = r.get<uint8_t>();
    if (!tag) return std::unexpected(tag.error());
    Value out;
    auto fail = [](const std::string& e) { return std::unexpected(e); };
    if ((*tag == 10 || *tag == 5 || *tag == 6) && !keep_lists) {
        // Checked, not kept: straight over the bytes.
        const uint8_t* p = r.b.data() + r.pos;
        if (const char* e = check_value(p, r.b.data() + r.b.size(), *tag, depth)) return fail(e);
        r.pos = static_cast<size_t>(p - r.b.data());
        return out;
    }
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
        l.reserve(std::min<size_t>(*n, (r.b.size() - r.pos) / 4)); // a map takes 4 bytes
        for (uint32_t i = 0; i < *n; ++i) {
            auto len = r.get<uint32_t>();
            if (!len) return fail(len.error());
            auto blob = r.take(*len);
            if (!blob) return fail(blob.error());
            Reader inner{*blob, 0};
            auto m = read_fields(inner, depth + 1, true);
            if (!m) return fail(m.error());
            l.push_back(std::move(*m));
        }
        out.v = std::move(l);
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

// Bytes that a JSON string cannot hold as they are.
constexpr std::array<bool, 256> kEscaped = [] {
    std::array<bool, 256> t{};
    for (size_t c = 0; c < 0x20; ++c) t[c] = true;
    t['"'] = t['\\'] = true;
    return t;
}();

// The escape of one such byte at `p`: 6 characters at most.
char* put_escape(uint8_t c, char* p) {
    *p++ = '\\';
    switch (c) {
    case '"': *p++ = '"'; break;
    case '\\': *p++ = '\\'; break;
    case '\n': *p++ = 'n'; break;
    case '\r': *p++ = 'r'; break;
    case '\t': *p++ = 't'; break;
    default:
        constexpr char kHex[] = "0123456789abcdef";
        *p++ = 'u';
        *p++ = '0';
        *p++ = '0';
        *p++ = kHex[c >> 4];
        *p++ = kHex[c & 15];
    }
    return p;
}

// Whether any byte of `w` needs escaping: a control character, '"' or '\\'.
constexpr bool any_escaped(uint64_t w) {
    constexpr uint64_t kOnes = 0x0101010101010101, kHighs = 0x8080808080808080;
    const auto has_zero = [](uint64_t x) { return ((x - kOnes) & ~x & kHighs) != 0; };
    const bool below_space = ((w - kOnes * 0x20) & ~w & kHighs) != 0;
    return below_space || has_zero(w ^ (kOnes * '"')) || has_zero(w ^ (kOnes * '\\'));
}

// Kept out of line: the callers' fast path stays small enough to inline.
[[gnu::noinline]] char* put_escaped_bytes(std::span<const uint8_t> s, char* p) {
    for (const uint8_t c : s) {
        if (!kEscaped[c]) [[likely]]
            *p++ = static_cast<char>(c);
        else
            p = put_escape(c, p);
    }
    return p;
}

// A text's bytes, escaped, at `p`: 6 characters per byte at most. Texts with nothing to escape
// (every key, most values) are checked and copied a word at a time, the last word overlapping
// the one before it so that nothing is read or written outside the text.
inline char* put_escaped(std::span<const uint8_t> s, char* p) {
    const size_t n = s.size();
    const uint8_t* in = s.data();
    if (n >= 8) {
        for (size_t i = 0;; i += 8) {
            const size_t at = std::min(i, n - 8);
            const uint64_t w = load<uint64_t>(in + at);
            if (any_escaped(w)) break;
            std::memcpy(p + at, &w, 8);
            if (at == n - 8) return p + n;
        }
    } else if (n >= 4) {
        const uint32_t a = load<uint32_t>(in), b = load<uint32_t>(in + n - 4);
        if (!any_escaped(a | uint64_t{b} << 32)) {
            std::memcpy(p, &a, 4);
            std::memcpy(p + n - 4, &b, 4);
            return p + n;
        }
    } else if (n > 0) {
        // Bytes 0, n/2 and n-1 cover texts of one to three bytes; the word is filled with 'A's.
        const uint8_t a = in[0], b = in[n / 2], c = in[n - 1];
        if (!any_escaped(a | uint64_t{b} << 8 | uint64_t{c} << 16 | uint64_t{0x4141414141} << 24)) {
            p[0] = static_cast<char>(a);
            p[n / 2] = static_cast<char>(b);
            p[n - 1] = static_cast<char>(c);
            return p + n;
        }
    }
    return put_escaped_bytes(s, p); // rewrites the plain bytes already copied
}

void append_quoted(std::string_view s, std::string& out) {
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    const size_t at = out.size();
    out.resize(at + 6 * s.size() + 2);
    char* p = out.data() + at;
    *p++ = '"';
    p = put_escaped(bytes, p);
    *p++ = '"';
    out.resize(static_cast<size_t>(p - out.data()));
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
        char text[32];
    };
    thread_local std::array<Memo, 4> memo;
    thread_local size_t next = 0;
    const auto bits = std::bit_cast<uint64_t>(d);
    for (const Memo& m : memo)
        if (m.size != 0 && m.bits == bits) {
            std::memcpy(at, m.text, sizeof m.text); // whole: a copy of fixed size is cheaper
            return at + m.size;
        }
    // The engine keeps page sizes and most coordinates as 32-bit floats and widens them on the
    // wire: such a number prints as the float it was (595.28, not 595.280029296875), which
    // reads back as that same float. Its shortest form is never longer than the double's.
    const bool fits = std::fabs(d) <= std::numeric_limits<float>::max();
    const float narrow = fits ? static_cast<float>(d) : 0.0f;
    char* const end = fits && static_cast<double>(narrow) == d
                          ? std::to_chars(at, at + 32, narrow).ptr
                          : std::to_chars(at, at + 32, d).ptr; // 24 characters at most
    Memo& m = memo[next++ % memo.size()];
    m.bits = bits;
    m.size = static_cast<uint8_t>(end - at);
    std::memcpy(m.text, at, m.size);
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

AnswerBytes::AnswerBytes(std::vector<uint8_t> own) {
    auto kept = std::make_shared<const std::vector<uint8_t>>(std::move(own));
    view_ = *kept;
    keep_ = std::move(kept);
}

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

std::optional<std::span<const uint8_t>> Answer::first_bytes() const {
    for (const Field& f : fields.fields)
        if (const auto* bytes = std::get_if<std::vector<uint8_t>>(&f.value.v)) return *bytes;
    if (raw.size() < 3) return std::nullopt;
    // The kept bytes were checked when the answer was decoded.
    const uint8_t* p = raw.data() + 1;
    const uint8_t* const end = raw.data() + raw.size();
    const auto count = load<uint16_t>(p);
    p += 2;
    for (uint16_t i = 0; i < count; ++i) {
        const uint8_t tag = p[*p + 1];
        p += *p + 2;
        if (tag == 6) return std::span<const uint8_t>(p + 4, load<uint32_t>(p));
        if (tag < std::size(kScalarSize))
            p += kScalarSize[tag];
        else if (check_value(p, end, tag, 0))
            return std::nullopt;
    }
    return std::nullopt;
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

// Printed text gathered in a block and handed on in large pieces: to a file whenever the block
// fills, so a long answer is never held whole, or to a string. Writers put a piece of at most
// kPiece bytes at at() and close it with done(), so the hot path is plain stores.
class TextOut {
public:
    static constexpr size_t kPiece = 4096;

    explicit TextOut(std::FILE* file) : file_(file) {}
    explicit TextOut(std::string& text) : text_(&text) {}
    ~TextOut() { flush(); }
    TextOut(const TextOut&) = delete;
    TextOut& operator=(const TextOut&) = delete;

    char* at() const { return next_; }
    void done(char* end) {
        next_ = end;
        if (next_ >= limit_) flush();
    }
    void put(std::string_view s) { done(std::copy(s.begin(), s.end(), next_)); }

    void flush() {
        const auto n = static_cast<size_t>(next_ - block_.get());
        if (file_)
            std::fwrite(block_.get(), 1, n, file_);
        else
            text_->append(block_.get(), n);
        next_ = block_.get();
    }

private:
    static constexpr size_t kBlock = size_t{1} << 16;
    std::unique_ptr<char[]> block_ = std::make_unique_for_overwrite<char[]>(kBlock + kPiece);
    char* next_ = block_.get();
    char* const limit_ = block_.get() + kBlock;
    std::FILE* file_ = nullptr;
    std::string* text_ = nullptr;
};

// `n` spaces; a short run is written as a whole block of 32, which a piece always has room for.
char* put_spaces(size_t n, char* p) {
    constexpr char kSpaces[] = "                                ";
    if (n <= 32)
        std::memcpy(p, kSpaces, 32);
    else
        std::memset(p, ' ', n);
    return p + n;
}

template <size_t N> char* put_literal(const char (&s)[N], char* p) {
    std::memcpy(p, s, N - 1);
    return p + N - 1;
}

// A number or a boolean (tags 1 to 4) whose payload is at `p`, printed at `o`: 32 characters at
// most.
char* put_scalar(uint8_t tag, const uint8_t* p, char* o) {
    switch (tag) {
    case 1: return std::to_chars(o, o + 24, load<int32_t>(p)).ptr;
    case 2: return std::to_chars(o, o + 24, load<int64_t>(p)).ptr;
    case 3: return put_number(std::bit_cast<double>(load<uint64_t>(p)), o);
    default: return *p != 0 ? put_literal("true", o) : put_literal("false", o);
    }
}

// The printed form of a small map of numbers and booleans under short plain keys, taken from
// one map of a list and used for the maps after it that have the same keys and types in the
// same order (the pages of a document): their text is the same pieces with other numbers in
// between, and the map is printed without looking at its keys.
class MapShape {
public:
    // Whether `blob` has this shape: its bytes equal the model's but for the values.
    bool matches(std::span<const uint8_t> blob) const {
        if (blob.size() != size_ || size_ == 0) return false;
        for (size_t i = 0;; i += 8) {
            const size_t at = std::min(i, size_ - 8);
            const uint64_t differ = load<uint64_t>(blob.data() + at) ^ load<uint64_t>(model_ + at);
            if ((differ & load<uint64_t>(fixed_ + at)) != 0) return false;
            if (at == size_ - 8) return true;
        }
    }

    // A map of this shape printed at `o`, which has room for a piece.
    char* put(std::span<const uint8_t> blob, char* o) const {
        for (size_t f = 0; f < fields_; ++f) {
            std::memcpy(o, text_[f], kMaxText);
            o += text_size_[f];
            o = put_scalar(tags_[f], blob.data() + offsets_[f], o);
        }
        std::memcpy(o, text_[fields_], kMaxText);
        return o + text_size_[fields_];
    }

    // Takes the shape of `blob`; a map that cannot have one leaves none.
    void make(std::span<const uint8_t> blob) {
        size_ = 0;
        if (blob.size() < 8 || blob.size() > kMaxBlob) return;
        const uint8_t* const b = blob.data();
        const uint16_t count = load<uint16_t>(b);
        if (count == 0 || count > kMaxFields) return;
        std::memset(fixed_, 0xff, blob.size());
        size_t at = 2;
        for (uint16_t f = 0; f < count; ++f) {
            const uint8_t k = b[at];
            if (k > kMaxKey || at + 1 + k + 1 > blob.size()) return;
            const std::span<const uint8_t> key(b + at + 1, k);
            if (std::any_of(key.begin(), key.end(), [](uint8_t c) { return kEscaped[c]; })) return;
            const uint8_t tag = b[at + 1 + k];
            if (tag < 1 || tag > 4 || at + 2 + k + kScalarSize[tag] > blob.size()) return;
            char* t = text_[f];
            *t++ = f == 0 ? '{' : ',';
            if (f != 0) *t++ = ' ';
            *t++ = '"';
            t = std::copy(key.begin(), key.end(), t);
            t = put_literal("\": ", t);
            text_size_[f] = static_cast<uint8_t>(t - text_[f]);
            at += 2 + k;
            tags_[f] = tag;
            offsets_[f] = static_cast<uint8_t>(at);
            std::memset(fixed_ + at, 0, kScalarSize[tag]);
            at += kScalarSize[tag];
        }
        text_[count][0] = '}';
        text_size_[count] = 1;
        fields_ = count;
        std::memcpy(model_, b, blob.size());
        size_ = blob.size();
    }

private:
    static constexpr size_t kMaxBlob = 128, kMaxFields = 6, kMaxKey = 40, kMaxText = 48;

    size_t size_ = 0; // of the model; 0: no shape
    size_t fields_ = 0;
    uint8_t model_[kMaxBlob]{};
    uint8_t fixed_[kMaxBlob]{}; // 0xff where a byte must equal the model's: all but the values
    uint8_t tags_[kMaxFields]{};
    uint8_t offsets_[kMaxFields]{};
    // The text before each value ('{' or ", ", the key, ": ") and the closing '}'.
    char text_[kMaxFields + 1][kMaxText]{};
    uint8_t text_size_[kMaxFields + 1]{};
};

// The printed form straight from the bytes of a checked answer, the same text format_map gives
// for the decoded map: a long list of pages is printed without building a map per page.
class WirePrinter {
public:
    explicit WirePrinter(TextOut& out) : out_(out) {}

    // The map whose field count is at `p`; gives the end of its last field.
    const uint8_t* map(const uint8_t* p, int indent) {
        const auto count = load<uint16_t>(p);
        p += 2;
        if (count == 0) {
            out_.put("{}");
            return p;
        }
        const bool flat = count <= 6 && !holds_list(p, count);
        const size_t pad = static_cast<size_t>(indent) * 2;
        if (flat)
            out_.put("{");
        else
            out_.put("{\n");
        for (uint16_t i = 0; i < count; ++i) {
            // Indent, key and the start of the value go in one piece, well within kPiece: keys
            // are at most 255 bytes and answers nest at most 65 lists deep.
            char* o = out_.at();
            if (!flat) o = put_spaces(pad + 2, o);
            const uint8_t k = *p++;
            *o++ = '"';
            o = put_escaped({p, k}, o);
            *o++ = '"';
            *o++ = ':';
            *o++ = ' ';
            p += k;
            p = value(p, *p, o, indent + 1);
            if (i + 1 < count) {
                char* o = out_.at();
                *o++ = ',';
                *o++ = flat ? ' ' : '\n';
                out_.done(o);
            }
        }
        if (flat) {
            out_.put("}");
        } else {
            char* o = out_.at();
            *o++ = '\n';
            o = put_spaces(pad, o);
            *o++ = '}';
            out_.done(o);
        }
        return p;
    }

private:
    static bool holds_list(const uint8_t* p, uint16_t count) {
        for (uint16_t i = 0; i < count; ++i) {
            p += 1 + *p;
            const uint8_t tag = *p++;
            if (tag == 10) return true;
            p = skip(p, tag);
        }
        return false;
    }

    // Steps over a value's payload; the answer was checked by decoding it.
    static const uint8_t* skip(const uint8_t* p, uint8_t tag) {
        switch (tag) {
        case 1: return p + 4;
        case 2:
        case 3: return p + 8;
        case 4: return p + 1;
        case 5:
        case 6: return p + 4 + load<uint32_t>(p);
        case 7: return p + 4 + size_t{4} * load<uint32_t>(p);
        case 8: return p + 4 + size_t{8} * load<uint32_t>(p);
        case 9:
        case 10: {
            const uint32_t n = load<uint32_t>(p);
            p += 4;
            for (uint32_t i = 0; i < n; ++i) p += 4 + load<uint32_t>(p);
            return p;
        }
        default: return p; // an unknown tag carries nothing
        }
    }

    // The value whose tag is at `p`, printed from `o` (the open piece); gives the end of the
    // value.
    const uint8_t* value(const uint8_t* p, uint8_t tag, char* o, int indent) {
        ++p;
        switch (tag) {
        case 1: return finish(p + 4, put_scalar(1, p, o));
        case 2:
        case 3: return finish(p + 8, put_scalar(tag, p, o));
        case 4: return finish(p + 1, put_scalar(4, p, o));
        case 5: {
            const uint32_t n = load<uint32_t>(p);
            out_.done(o);
            text({p + 4, n});
            return p + 4 + n;
        }
        case 6: {
            const uint32_t n = load<uint32_t>(p); // bytes print as their length
            o = put_literal("\"<", o);
            o = std::to_chars(o, o + 24, n).ptr;
            o = put_literal(" bytes>\"", o);
            return finish(p + 4 + n, o);
        }
        case 7:
        case 8:
        case 9: {
            const uint32_t n = load<uint32_t>(p);
            p += 4;
            *o++ = '[';
            out_.done(o);
            for (uint32_t i = 0; i < n; ++i) {
                o = out_.at();
                if (i) o = put_literal(", ", o);
                if (tag == 7) {
                    o = std::to_chars(o, o + 24, load<int32_t>(p)).ptr;
                    p += 4;
                } else if (tag == 8) {
                    o = put_number(std::bit_cast<double>(load<uint64_t>(p)), o);
                    p += 8;
                } else {
                    const uint32_t len = load<uint32_t>(p);
                    out_.done(o);
                    text({p + 4, len});
                    p += 4 + len;
                    continue;
                }
                out_.done(o);
            }
            out_.put("]");
            return p;
        }
        case 10: {
            const uint32_t n = load<uint32_t>(p);
            p += 4;
            if (n == 0) return finish(p, put_literal("[]", o));
            const size_t pad = static_cast<size_t>(indent) * 2;
            o = put_literal("[\n", o);
            for (uint32_t i = 0; i < n; ++i) {
                o = put_spaces(pad + 2, o);
                const uint32_t len = load<uint32_t>(p);
                if (shape_.matches({p + 4, len})) {
                    o = shape_.put({p + 4, len}, o);
                } else {
                    out_.done(o);
                    map(p + 4, indent + 1); // bytes after a blob's last field are not read
                    shape_.make({p + 4, len});
                    o = out_.at();
                }
                p += 4 + len;
                o = i + 1 < n ? put_literal(",\n", o) : put_literal("\n", o);
                out_.done(o);
                o = out_.at();
            }
            o = put_spaces(pad, o);
            *o++ = ']';
            return finish(p, o);
        }
        default: return finish(p, put_literal("null", o));
        }
    }

    const uint8_t* finish(const uint8_t* p, char* o) {
        out_.done(o);
        return p;
    }

    // A text, quoted and escaped, in pieces that stay within kPiece however long it is.
    void text(std::span<const uint8_t> s) {
        constexpr size_t kChunk = (TextOut::kPiece - 2) / 6;
        char* o = out_.at();
        *o++ = '"';
        while (s.size() > kChunk) {
            out_.done(put_escaped(s.first(kChunk), o));
            s = s.subspan(kChunk);
            o = out_.at();
        }
        o = put_escaped(s, o);
        *o++ = '"';
        out_.done(o);
    }

    TextOut& out_;
    MapShape shape_;
};

} // namespace

std::expected<Answer, std::string> decode_answer(std::span<const uint8_t> bytes) {
    return decode(bytes, true);
}

std::expected<Answer, std::string> decode_answer_for_print(AnswerBytes bytes) {
    auto a = decode(bytes.span(), false);
    if (a && a->ok()) a->raw = std::move(bytes);
    return a;
}

std::expected<Answer, std::string> decode_answer_for_print(std::vector<uint8_t> bytes) {
    return decode_answer_for_print(AnswerBytes(std::move(bytes)));
}

std::string format_answer(const Answer& a) {
    std::string out;
    switch (a.status) {
    case Answer::Status::Cancelled: return "cancelled";
    case Answer::Status::Failure: return "error: " + a.message;
    case Answer::Status::Success:
        if (!a.raw.empty()) {
            out.reserve(a.raw.size() * 2);
            TextOut text(out);
            WirePrinter(text).map(a.raw.data() + 1, 0);
        } else {
            format_map(a.fields, 0, out);
        }
        return out;
    }
    return out;
}

void write_answer(const Answer& a, std::FILE* out) {
    if (a.ok() && !a.raw.empty()) {
        TextOut text(out);
        WirePrinter(text).map(a.raw.data() + 1, 0);
        text.put("\n");
        return;
    }
    std::string text = format_answer(a);
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), out);
}

} // namespace kiln
