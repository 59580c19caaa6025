#include "document/object_reader.hpp"

#include <algorithm>
#include <cstring>
#include <memory>

#include "document/document.hpp"
#include "log.hpp"
#include "parser.hpp"
#include "util/find_bytes.hpp"
#include "util/text_lines.hpp"
#include "util/utf8.hpp"

namespace pdf_kiln {

namespace {

using util::find_bytes;

constexpr std::string_view kTarget = "pdf_kiln::document";
constexpr size_t kMaxHeaderLine = 1024; // a header line is short; longer lines are cut here
constexpr int kMaxHeaderLines = 5;
constexpr size_t kMaxBody = 104857600; // 100 MiB
// Bodies are read in growing steps from this size: most objects are small, and the source
// serves the steps from its block cache.
constexpr size_t kFirstBodyStep = 4096;
constexpr size_t kHostChunk = 4096;

// An "obj" in the header text that can end a header: at the start, or after white space or a
// digit, and not the end of "endobj".
bool has_obj_keyword(std::string_view text) {
    for (size_t p = text.find("obj"); p != std::string_view::npos; p = text.find("obj", p + 1)) {
        if (p >= 3 && text.substr(p - 3, 3) == "end") continue;
        if (p == 0) return true;
        const char b = text[p - 1];
        if (b == ' ' || b == '\t' || b == '\n' || b == '\f' || b == '\r' || (b >= '0' && b <= '9'))
            return true;
    }
    return false;
}

// The header as nearly every writer puts it, "n g obj" with single spaces: its first two words,
// which are then the tokens before the first one starting with "obj".
bool plain_header(std::string_view text, std::string_view& first, std::string_view& second) {
    const auto digits = [&](size_t from) {
        size_t i = from;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
        return i;
    };
    const size_t a = digits(0);
    if (a == 0 || a >= text.size() || text[a] != ' ') return false;
    const size_t b = digits(a + 1);
    if (b == a + 1 || text.substr(b).substr(0, 4) != " obj") return false;
    first = text.substr(0, a);
    second = text.substr(a + 1, b - a - 1);
    return true;
}

} // namespace

std::string_view parse_failure_name(const ParseFailure& failure) {
    switch (failure.kind) {
    case ParseFailureKind::Tag: return "Expected tag not found";
    case ParseFailureKind::Eof: return "Unexpected EOF";
    default: return "Parse error";
    }
}

// ---- EndobjScanner -----------------------------------------------------------------------------

bool EndobjScanner::word_ends(ByteView body, size_t end) {
    if (word_start_ == SIZE_MAX) return false;
    const std::string_view word = as_text(body.subspan(word_start_, end - word_start_));
    const bool name = word_is_name_;
    const size_t start = word_start_;
    word_start_ = SIZE_MAX;
    word_is_name_ = false;
    if (name) return false;
    if (word == "endobj") {
        found_ = start;
        return true;
    }
    if (word == "stream") {
        state_ = State::StreamData;
        stream_keyword_end_ = end;
        data_start_.reset();
        // A direct /Length tells where the data ends, even when the data itself holds
        // "endstream" (an uncompressed embedded PDF, say). Only an object's first stream
        // keyword follows its dictionary; reading the dictionary again for every later one
        // would cost the whole body each time.
        stream_length_.reset();
        if (!seen_stream_) {
            if (auto dict = parse_object(body.first(start)); dict && dict->second.as_dict()) {
                if (auto len = dict->second.as_dict()->get_integer("Length"); len && *len >= 0)
                    stream_length_ = static_cast<uint64_t>(*len);
            }
        }
        seen_stream_ = true;
    }
    return false;
}

std::optional<size_t> EndobjScanner::feed(ByteView body, bool complete) {
    if (found_) return found_;
    wanted_.reset();
    while (pos_ < body.size()) {
        uint8_t c = body[pos_];
        switch (state_) {
        case State::Literal:
            if (escaped_)
                escaped_ = false;
            else if (c == '\\')
                escaped_ = true;
            else if (c == '(')
                ++paren_depth_;
            else if (c == ')' && --paren_depth_ == 0)
                state_ = State::Normal;
            ++pos_;
            continue;
        case State::Hex:
            if (c == '>') state_ = State::Normal;
            ++pos_;
            continue;
        case State::Comment:
            if (c == '\n' || c == '\r') state_ = State::Normal;
            ++pos_;
            continue;
        case State::StreamData: {
            // Stream data is opaque: whatever it holds, the object goes on to "endstream".
            if (!data_start_) {
                size_t p = stream_keyword_end_;
                if (p >= body.size()) return std::nullopt;
                if (body[p] == '\r') {
                    if (p + 1 >= body.size() && !complete) return std::nullopt;
                    p += (p + 1 < body.size() && body[p + 1] == '\n') ? 2 : 1;
                } else if (body[p] == '\n') {
                    p += 1;
                }
                data_start_ = p;
                pos_ = std::max(pos_, p);
            }
            if (stream_length_) {
                uint64_t end = 0;
                if (!__builtin_add_overflow(uint64_t{*data_start_}, *stream_length_, &end) &&
                    end < UINT64_MAX - 16) {
                    if (end + 16 > body.size() && !complete) {
                        wanted_ = end + 16;
                        return std::nullopt; // wait for the bytes
                    }
                    size_t q = static_cast<size_t>(std::min<uint64_t>(end, body.size()));
                    while (q < body.size() && q < end + 4 && is_pdf_whitespace(body[q])) ++q;
                    if (body.size() - q >= 9 && std::memcmp(body.data() + q, "endstream", 9) == 0) {
                        pos_ = q + 9;
                        state_ = State::Normal;
                        continue;
                    }
                }
                stream_length_.reset(); // a wrong length: look for the keyword instead
            }
            const size_t end = find_bytes(body, "endstream", pos_);
            if (end == std::string_view::npos) {
                if (body.size() > pos_ + 8) pos_ = body.size() - 8;
                return std::nullopt;
            }
            pos_ = end + 9;
            state_ = State::Normal;
            continue;
        }
        case State::Normal: {
            // Words and white space, most of a body, in a loop of their own: only a word that
            // could be one of the two keywords word_ends looks for, and a delimiter, go the
            // general way below. Any other word ends as word_ends would end it.
            const uint8_t* const b = body.data();
            const size_t n = body.size();
            size_t p = pos_;
            size_t start = word_start_;
            bool name = word_is_name_;
            bool general = false;
            while (p < n) {
                const uint8_t cls = kPdfByteClass[b[p]];
                if (cls == 0) {
                    if (start == SIZE_MAX) start = p;
                    do ++p;
                    while (p < n && kPdfByteClass[b[p]] == 0);
                    continue;
                }
                if (start != SIZE_MAX) {
                    if (!name && p - start == 6 && (b[start] == 'e' || b[start] == 's')) {
                        general = true;
                        break;
                    }
                    start = SIZE_MAX;
                    name = false;
                }
                if (cls != kPdfSpace) {
                    general = true;
                    break;
                }
                do ++p;
                while (p < n && kPdfByteClass[b[p]] == kPdfSpace);
            }
            pos_ = p;
            word_start_ = start;
            word_is_name_ = name;
            if (!general) continue; // the bytes ran out
            c = b[p];
            break;
        }
        }
        if (word_ends(body, pos_)) return found_;
        if (state_ == State::StreamData) continue;
        if (c == '<') {
            if (pos_ + 1 >= body.size() && !complete) return std::nullopt; // wait for the next byte
            if (pos_ + 1 < body.size() && body[pos_ + 1] == '<') {
                pos_ += 2;
            } else {
                state_ = State::Hex;
                ++pos_;
            }
            continue;
        }
        if (c == '(') {
            state_ = State::Literal;
            paren_depth_ = 1;
        } else if (c == '%') {
            state_ = State::Comment;
        } else if (c == '/') {
            word_start_ = pos_ + 1;
            word_is_name_ = true;
        }
        ++pos_;
    }
    // A word that reaches the end of the bytes is finished only when no more bytes can come.
    if (complete && word_ends(body, body.size())) return found_;
    return std::nullopt;
}

// ---- Window over the document's bytes -----------------------------------------------------------

class ObjectReader::Window {
public:
    explicit Window(const PdfDocument& doc) : doc_(doc), memory_(doc.memory_bytes()) {}

    // The bytes from absolute position `pos`: at least `want` of them unless the data ends
    // first, which `at_end` then tells. The view lasts until the next call.
    Result<ByteView> at(uint64_t pos, size_t want, bool& at_end) {
        if (memory_) {
            at_end = true;
            if (pos >= memory_->size()) return ByteView{};
            return memory_->subspan(static_cast<size_t>(pos));
        }
        const uint64_t buf_end = start_ + size_;
        if (pos < start_ || pos > buf_end) {
            start_ = pos;
            size_ = 0;
            eof_ = false;
        }
        const auto have = [&] { return static_cast<size_t>(start_ + size_ - pos); };
        if (have() < want && !eof_) {
            auto source = doc_.source.lock();
            if (auto s = source->seek(SeekPos::at(start_ + size_)); !s)
                return fail(PdfError::io(s.error()));
            while (have() < want) {
                const size_t step = std::max(want - have(), kHostChunk);
                reserve(size_ + step);
                auto n = source->read(std::span(buf_.get() + size_, step));
                if (!n) return fail(PdfError::io(n.error()));
                size_ += *n;
                if (*n == 0) {
                    eof_ = true;
                    break;
                }
            }
        }
        at_end = eof_;
        return ByteView(buf_.get(), size_).subspan(static_cast<size_t>(pos - start_));
    }

private:
    // Room for `n` bytes, keeping those held. The room is not cleared: the reads that fill it
    // are what is kept, and clearing each step cost as much as reading it.
    void reserve(size_t n) {
        if (n <= capacity_) return;
        const size_t capacity = std::max(n, capacity_ * 2);
        auto grown = std::make_unique_for_overwrite<uint8_t[]>(capacity);
        if (size_ > 0) std::memcpy(grown.get(), buf_.get(), size_);
        buf_ = std::move(grown);
        capacity_ = capacity;
    }

    const PdfDocument& doc_;
    std::optional<ByteView> memory_;
    uint64_t start_ = 0;
    std::unique_ptr<uint8_t[]> buf_;
    size_t size_ = 0;
    size_t capacity_ = 0;
    bool eof_ = false;
};

// ---- ObjectReader
// ---------------------------------------------------------------------------------

ObjectReader::ObjectReader(const PdfDocument& doc, uint64_t offset)
    : doc_(doc), window_(std::make_unique<Window>(doc)), offset_(offset) {}

ObjectReader::~ObjectReader() = default;

Result<ObjectReader::Header> ObjectReader::read_header() {
    Header h;
    uint64_t pos = offset_;
    Bytes first_line;
    int lines = 0;
    bool at_end = false;
    for (;;) {
        auto view = window_->at(pos, kMaxHeaderLine, at_end);
        if (!view) return fail(view.error());
        const ByteView limited = view->first(std::min(view->size(), kMaxHeaderLine));
        const size_t lf = find_bytes(limited, "\n");
        const ByteView line = lf == std::string_view::npos ? limited : limited.first(lf + 1);
        if (line.empty()) {
            if (lines == 0) h.empty = true;
            break;
        }
        if (lines == 0) {
            first_line.assign(line.begin(), line.end());
        } else {
            h.text.push_back(' ');
        }
        h.text += util::utf8_lossy(line);
        pos += line.size();
        ++lines;
        if (has_obj_keyword(h.text) || lines >= kMaxHeaderLines) break;
    }
    if (h.empty) return h;

    std::string_view first_token, second_token;
    if (!plain_header(h.text, first_token, second_token)) {
        const auto tokens = util::split_unicode_whitespace(h.text);
        size_t idx = 0;
        while (idx < tokens.size() && !tokens[idx].starts_with("obj")) ++idx;
        if (idx == tokens.size() || idx < 2) return h;
        first_token = tokens[0];
        second_token = tokens[1];
    }
    h.has_header_token = true;
    h.first_token = first_token;
    h.second_token = second_token;
    if (uint32_t v = 0; util::parse_u32(first_token, v)) h.number = v;
    if (uint16_t v = 0; util::parse_u16(second_token, v)) h.generation = v;

    // What follows "obj" on the first line begins the body, unless only a line end follows.
    body_start_ = pos;
    body_after_obj_ = 0;
    const size_t obj = find_bytes(first_line, "obj");
    if (obj != std::string_view::npos) {
        size_t q = obj + 3;
        while (q < first_line.size() &&
               (first_line[q] == ' ' || first_line[q] == '\t' || first_line[q] == '\r'))
            ++q;
        if (q < first_line.size() && first_line[q] != '\n') {
            body_after_obj_ = first_line.size() - q;
            if (lines == 1)
                body_start_ = offset_ + q; // the body runs on from there
            else
                body_prefix_.assign(first_line.begin() + static_cast<std::ptrdiff_t>(q),
                                    first_line.end());
        }
    }
    return h;
}

std::optional<uint64_t> ObjectReader::search_backwards(uint32_t number, uint16_t generation) {
    log::debug(kTarget, "No object header at offset {}, searching backwards for object {} {} obj",
               offset_, number, generation);
    if (offset_ == 0) return std::nullopt;
    const uint64_t w = std::min<uint64_t>(offset_, 100);
    const uint64_t start = offset_ - w;
    bool at_end = false;
    auto view = window_->at(start, static_cast<size_t>(w + 100), at_end);
    if (!view || view->empty()) return std::nullopt;
    const ByteView buf = view->first(std::min<size_t>(view->size(), static_cast<size_t>(w + 100)));

    const std::string patterns[] = {
        fmt::format("{} {} obj", number, generation),
        fmt::format("{}  {} obj", number, generation),
        fmt::format("{}\t{} obj", number, generation),
        fmt::format("{} {}\tobj", number, generation),
    };
    for (size_t k = 0; k < std::size(patterns); ++k) {
        std::optional<int64_t> best;
        for (size_t i = find_bytes(buf, patterns[k]); i != std::string_view::npos;
             i = find_bytes(buf, patterns[k], i + 1)) {
            const int64_t d = static_cast<int64_t>(start + i) - static_cast<int64_t>(offset_);
            if (d < -100 || d > 10) continue;
            if (!best || std::llabs(d) < std::llabs(*best)) best = d;
        }
        if (!best) continue;
        const uint64_t found = static_cast<uint64_t>(static_cast<int64_t>(offset_) + *best);
        if (k == 0) {
            log::debug(kTarget,
                       "Found object header '{}' at offset {} ({:+} bytes from xref at {})",
                       patterns[k], found, *best, offset_);
        } else {
            log::debug(kTarget, "Found object header '{}' at offset {} ({:+} bytes, pattern match)",
                       patterns[k], found, *best);
        }
        return found;
    }
    return std::nullopt;
}

Result<ObjectReader::Body> ObjectReader::read_body(uint32_t number) {
    if (body_after_obj_ > 0)
        log::debug(kTarget, "Object {} has content after 'obj' on header line ({} bytes)", number,
                   body_after_obj_);

    // The body reaches at most to the next object of the table (a stream's confirmed /Length
    // may carry it further, within the document's allowance) and at most to the size cap.
    EndobjScanner scanner;
    const uint64_t horizon = doc_.object_horizon(number, body_start_);
    const auto limit_at = [&](uint64_t stop) {
        return stop <= body_start_ ? uint64_t{0}
                                   : std::min<uint64_t>(stop - body_start_, kMaxBody + 1);
    };
    uint64_t limit = limit_at(horizon);
    ByteView view;
    bool complete = false;
    std::optional<size_t> found;
    for (size_t want = kFirstBodyStep;; want = std::min(want * 2, kMaxBody + 1)) {
        bool at_end = false;
        auto v =
            window_->at(body_start_, static_cast<size_t>(std::min<uint64_t>(want, limit)), at_end);
        if (!v) return fail(v.error());
        view = v->first(static_cast<size_t>(std::min<uint64_t>(v->size(), limit)));
        complete = at_end && v->size() <= limit; // the data itself ends within the limit
        found = scanner.feed(view, complete);
        if (found || complete) break;
        if (view.size() < limit) continue; // more bytes to fetch before the limit
        if (const auto wanted = scanner.stream_end_wanted();
            wanted && *wanted > limit && limit <= kMaxBody) {
            const uint64_t to = limit_at(doc_.object_horizon(number, body_start_ + *wanted));
            if (to > limit && doc_.take_past_horizon(to - limit)) {
                limit = to;
                continue;
            }
        }
        found = scanner.feed(view, true);
        break;
    }
    const bool over_cap = !complete && view.size() > kMaxBody;
    if (over_cap) view = view.first(kMaxBody);

    size_t end = view.size();
    if (found && *found <= view.size()) {
        end = *found;
    } else if (const size_t raw = find_bytes(view, "endobj"); raw != std::string_view::npos) {
        // No keyword outside strings and stream data (a broken string or stream): the first
        // "endobj" ends the object after all.
        end = raw;
    } else if (over_cap) {
        log::warn(kTarget, "Object {} exceeded maximum byte limit ({} bytes), truncating", number,
                  kMaxBody);
    } else {
        const std::string msg =
            complete
                ? fmt::format(
                      "Unexpected EOF while reading object {} (no endobj found after {} bytes)",
                      number, body_prefix_.size() + view.size())
                : fmt::format("Object {} has no endobj before the next object at offset {}", number,
                              body_start_ + view.size());
        log::warn(kTarget, "{}", msg);
        doc_.record_spec_violation(SpecViolation{std::nullopt, msg, "7.5", 5});
        // A dictionary or array cut short still reads when its bytes end right after an
        // element.
        while (end > 0 && is_pdf_whitespace(view[end - 1])) --end;
    }

    Body body;
    if (!body_prefix_.empty() || !doc_.memory_bytes()) {
        Bytes owned = body_prefix_;
        owned.insert(owned.end(), view.begin(), view.begin() + static_cast<std::ptrdiff_t>(end));
        body.owned_ = std::move(owned);
    } else {
        body.view_ = view.first(end);
    }
    return body;
}

} // namespace pdf_kiln
