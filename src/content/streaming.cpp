#include "content/streaming.hpp"

#include <algorithm>
#include <numeric>

#include "content/parser.hpp"
#include "lexer.hpp"
#include "util/utf8.hpp"

namespace pdf_kiln::content {

namespace {

using K = OperatorKind;

// Tokens all within this many bytes of the start are replayed with everything before them.
constexpr size_t kLeadingBytes = 4096;
constexpr size_t kLookBackMarked = 256;
constexpr size_t kLookAheadEmc = 256;
constexpr size_t kManyDoTokens = 50;
// Saved contexts kept by the context scan; deeper q nesting is only counted.
constexpr size_t kMaxContextDepth = 1024;

constexpr bool is_space(uint8_t c) {
    return c == 9 || c == 10 || c == 12 || c == 13 || c == 32;
}
constexpr bool is_digit(uint8_t c) {
    return c >= '0' && c <= '9';
}
constexpr bool is_alnum(uint8_t c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr bool is_token_follower(uint8_t c) {
    return is_space(c) || c == '%' || c == '(' || c == ')' || c == '/' || c == '<' || c == '>' ||
           c == '[' || c == ']' || c == '{' || c == '}';
}

// BT and Do tokens, in content order.
struct Tokens {
    std::vector<size_t> bt;
    std::vector<size_t> dos;
};

Tokens find_tokens(ByteView b) {
    Tokens t;
    const size_t n = b.size();
    for (size_t i = 0; i + 1 < n; ++i) {
        const uint8_t c = b[i];
        const bool bt = c == 'B' && b[i + 1] == 'T';
        const bool dq = c == 'D' && b[i + 1] == 'o';
        if (!bt && !dq) continue;
        if (i > 0 && !is_name_terminator(b[i - 1])) continue;
        if (i + 2 < n && !is_token_follower(b[i + 2])) continue;
        (bt ? t.bt : t.dos).push_back(i);
    }
    return t;
}

// find_et_token for starts that only grow: a text object without ET would otherwise make
// every later BT search to the end of the content again.
class EtFinder {
public:
    explicit EtFinder(ByteView b) : b_(b) {}
    std::optional<size_t> after(size_t start) {
        if (known_ && start >= last_start_ && (!last_ || start + 2 <= *last_)) {
            last_start_ = start;
            return last_;
        }
        known_ = true;
        last_start_ = start;
        last_ = find_et_token(b_, start);
        return last_;
    }

private:
    ByteView b_;
    bool known_ = false;
    size_t last_start_ = 0;
    std::optional<size_t> last_; // position after the ET
};

// Where a token's region begins at the latest: a Do starts at its name operand, which the
// replay needs to know which XObject to paint.
size_t token_start(ByteView b, size_t token) {
    if (b[token] != 'D') return token;
    size_t j = token;
    while (j > 0 && is_pdf_whitespace(b[j - 1])) --j;
    size_t k = j;
    while (k > 0 && !is_name_terminator(b[k - 1])) --k;
    if (k > 0 && b[k - 1] == '/') return k - 1;
    return token;
}

size_t region_end(ByteView b, size_t token, EtFinder& et) {
    if (b[token] == 'B') return et.after(token + 2).value_or(b.size());
    return token + 2;
}

// Text and XObjects all near the start: the content is replayed whole up to the end of the last
// of them, so whatever comes ahead of them (a cm before the first q) sets their context.
TextRegion leading_region(ByteView b, const std::vector<size_t>& tokens) {
    EtFinder et(b);
    size_t end = 0;
    for (size_t tok : tokens) end = std::max(end, region_end(b, tok, et));
    return {0, end};
}

// One linear pass tracking the CTM and the font, recording them at each token.
class ContextScan {
public:
    explicit ContextScan(ByteView b) : b_(b), hints_(b), skipper_(b, &hints_), budget_(b.size()) {}

    std::vector<RegionContext> run(const std::vector<size_t>& tokens) {
        std::vector<RegionContext> out(tokens.size());
        size_t next = 0;
        const size_t n = b_.size();
        size_t i = 0;
        while (i < n) {
            while (next < tokens.size() && tokens[next] <= i) out[next++] = current();
            i = step(i);
        }
        while (next < tokens.size()) out[next++] = current();
        return out;
    }

private:
    struct Saved {
        Matrix ctm;
        std::optional<std::string> font;
        float size;
    };

    RegionContext current() const { return {font_, font_ ? size_ : 0.0f, ctm_}; }

    void clear_operands() {
        count_ = 0;
        name_.reset();
    }

    // Only a cm or a Tf reads its operands, so a number is kept as its text, and worked out
    // when one of them comes.
    void push_number(ByteView text) {
        nums_[count_ % nums_.size()] = text;
        ++count_;
    }
    // The k-th of the last six numbers, oldest first; each was checked to parse.
    float number(size_t k) const {
        const ByteView t = nums_[(count_ + k) % nums_.size()];
        return parse_float(as_text(t)).value_or(0.0f);
    }

    void on_operator(std::string_view t) {
        if (t == "q") {
            if (saved_.size() < kMaxContextDepth)
                saved_.push_back({ctm_, font_, size_});
            else
                ++excess_;
        } else if (t == "Q") {
            if (excess_ > 0) {
                --excess_;
            } else if (!saved_.empty()) {
                ctm_ = saved_.back().ctm;
                font_ = std::move(saved_.back().font);
                size_ = saved_.back().size;
                saved_.pop_back();
            }
        } else if (t == "cm") {
            if (count_ == 6) {
                std::array<float, 6> m{};
                for (size_t k = 0; k < m.size(); ++k) m[k] = number(k);
                ctm_ = Matrix::from(m).multiply(ctm_);
            }
        } else if (t == "Tf") {
            if (count_ >= 1 && name_) {
                font_ = *name_;
                size_ = number(nums_.size() - 1);
            }
        }
        clear_operands();
    }

    // The end of the number starting at `i` when it is written plainly (a sign, at most 15
    // digits and a point) and so surely parses; 0 when it is not.
    size_t plain_number_end(size_t i) const {
        constexpr size_t kMaxSureDigits = 15;
        const size_t n = b_.size();
        size_t p = i;
        if (b_[p] == '+' || b_[p] == '-') ++p;
        size_t digits = 0;
        while (p < n && is_digit(b_[p])) ++p, ++digits;
        if (p < n && b_[p] == '.') {
            ++p;
            while (p < n && is_digit(b_[p])) ++p, ++digits;
        }
        if (digits == 0 || digits > kMaxSureDigits) return 0;
        return p == n || is_name_terminator(b_[p]) ? p : 0;
    }

    // Skips an inline image: from BI to an EI preceded by whitespace and followed by a
    // delimiter or the end.
    size_t skip_inline_image(size_t i) const {
        const size_t n = b_.size();
        for (size_t k = i; k + 1 < n; ++k) {
            if (b_[k] != 'E' || b_[k + 1] != 'I') continue;
            if (k == 0 || !is_pdf_whitespace(b_[k - 1])) continue;
            if (k + 2 == n || is_name_terminator(b_[k + 2])) return k + 2;
        }
        return n;
    }

    size_t step(size_t i) {
        const size_t n = b_.size();
        const uint8_t c = b_[i];
        if (is_pdf_whitespace(c)) return i + 1;
        switch (c) {
        case '%':
            while (i < n && b_[i] != '\n' && b_[i] != '\r') ++i;
            return i;
        case '(':
        case '<': {
            const bool dict = c == '<' && i + 1 < n && b_[i + 1] == '<';
            const auto end = skipper_.construct(i);
            if (end) return *end;
            return std::max(budget_.resume(i, skipper_.failed_at()), i + (dict ? 2 : 1));
        }
        case '/': {
            const size_t e = skip_name_body(b_, i + 1);
            const ByteView body = b_.subspan(i + 1, e - i - 1);
            name_ = util::is_valid_utf8(body) ? std::string(as_text(body)) : std::string();
            count_ = 0;
            return e;
        }
        default: break;
        }
        if (is_digit(c) || c == '+' || c == '-' || c == '.') {
            const size_t e = plain_number_end(i);
            if (e != 0) {
                push_number(b_.subspan(i, e - i));
                return e;
            }
            size_t t = i;
            while (t < n && !is_name_terminator(b_[t])) ++t;
            const ByteView text = b_.subspan(i, t - i);
            if (parse_float(as_text(text))) push_number(text);
            return t;
        }
        if (is_operator_start(c)) {
            size_t e = i;
            while (e < n && is_operator_char(b_[e])) ++e;
            const std::string_view t = as_text(b_.subspan(i, e - i));
            if (t == "BI") {
                clear_operands();
                return skip_inline_image(e);
            }
            on_operator(t);
            return e;
        }
        return i + 1;
    }

    ByteView b_;
    std::array<ByteView, 6> nums_{};
    size_t count_ = 0;
    std::optional<std::string> name_;
    Matrix ctm_;
    std::optional<std::string> font_;
    float size_ = 0.0f;
    std::vector<Saved> saved_;
    size_t excess_ = 0;
    ContentHints hints_;
    ConstructSkipper skipper_;
    RecoveryBudget budget_;
};

bool is_marked_token(ByteView b, size_t j) {
    if (j + 3 > b.size()) return false;
    if (b[j] != 'B' || (b[j + 1] != 'M' && b[j + 1] != 'D') || b[j + 2] != 'C') return false;
    if (j > 0 && is_alnum(b[j - 1])) return false;
    return j + 3 == b.size() || !is_alnum(b[j + 3]);
}

size_t marked_start(ByteView b, size_t tok) {
    const size_t floor = tok > kLookBackMarked ? tok - kLookBackMarked : 0;
    for (size_t j = tok; j-- > floor;) {
        if (!is_marked_token(b, j) || j + 3 > tok) continue;
        for (size_t k = j; k-- > floor;)
            if (b[k] == '\r' || b[k] == '\n') return k + 1;
        return floor;
    }
    return token_start(b, tok);
}

size_t marked_end(ByteView b, size_t tok, EtFinder& finder) {
    if (b[tok] != 'B') return tok + 2;
    const auto et = finder.after(tok + 2);
    if (!et) return b.size();
    const size_t n = b.size();
    const size_t limit = std::min(n, *et + kLookAheadEmc);
    for (size_t k = *et; k + 3 <= limit; ++k) {
        if (b[k] != 'E' || b[k + 1] != 'M' || b[k + 2] != 'C') continue;
        if (k > 0 && !is_pdf_whitespace(b[k - 1])) continue;
        if (k + 3 < n && !is_pdf_whitespace(b[k + 3])) continue;
        return k + 3;
    }
    return *et;
}

// A region cut at the operator limit is reported once, as the whole-content loop reports its
// own cut.
Status replay(ByteView content, const PrescanResult& pre, OperatorCallback callback,
              bool& limit_reached) {
    const auto region_run = [&](ByteView bytes) -> Status {
        bool cut = false;
        Status s = parse_region_streaming(bytes, callback, cut);
        if (cut && !limit_reached) warn_operator_limit();
        limit_reached = limit_reached || cut;
        return s;
    };
    for (size_t r = 0; r < pre.regions.size(); ++r) {
        const TextRegion& region = pre.regions[r];
        const ByteView bytes = content.subspan(region.start, region.end - region.start);
        if (pre.kind == PrescanResult::Kind::Regions) {
            if (auto s = region_run(bytes); !s) return s;
            continue;
        }
        const RegionContext& ctx = pre.contexts[r];
        if (auto s = callback(Operator::simple(K::SaveState)); !s) return s;
        const Matrix& m = ctx.ctm;
        if (auto s = callback(Operator::numbers(K::ConcatMatrix, {m.a, m.b, m.c, m.d, m.e, m.f}));
            !s)
            return s;
        if (ctx.font_name)
            if (auto s = callback(Operator{K::SetFont, FontValue{*ctx.font_name, ctx.font_size}});
                !s)
                return s;
        if (auto s = region_run(bytes); !s) return s;
        if (auto s = callback(Operator::simple(K::RestoreState)); !s) return s;
    }
    return {};
}

} // namespace

std::optional<size_t> find_et_token(ByteView b, size_t start) {
    const size_t n = b.size();
    for (size_t i = start; i + 1 < n; ++i) {
        if (b[i] != 'E' || b[i + 1] != 'T') continue;
        if (i > 0) {
            const uint8_t p = b[i - 1];
            if (!is_space(p) && p != '%' && p != ')' && p != '/' && p != '>' && p != ']' &&
                p != '}')
                continue;
        }
        if (i + 2 < n) {
            const uint8_t f = b[i + 2];
            if (!is_space(f) && f != '%' && f != '(' && f != '/' && f != '<' && f != '[') continue;
        }
        return i + 2;
    }
    return std::nullopt;
}

PrescanResult prescan_text_content(ByteView b) {
    PrescanResult result;
    Tokens found = find_tokens(b);
    std::vector<size_t> tokens;
    if (found.dos.size() > kManyDoTokens && found.bt.size() * 10 < found.dos.size()) {
        // Pages that paint many images and hold little text: the images are not visited.
        tokens = std::move(found.bt);
    } else {
        tokens.reserve(found.bt.size() + found.dos.size());
        std::merge(found.bt.begin(), found.bt.end(), found.dos.begin(), found.dos.end(),
                   std::back_inserter(tokens));
    }
    if (tokens.empty()) return result;

    if (tokens.back() < kLeadingBytes) {
        result.kind = PrescanResult::Kind::Regions;
        result.regions = {leading_region(b, tokens)};
        return result;
    }

    std::vector<size_t> order(tokens.size());
    std::vector<TextRegion> regions(tokens.size());
    EtFinder finder(b);
    for (size_t k = 0; k < tokens.size(); ++k)
        regions[k] = {marked_start(b, tokens[k]), marked_end(b, tokens[k], finder)};
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t x, size_t y) { return regions[x].start < regions[y].start; });
    // The context is the one in force where the region's replay begins: operators between the
    // region start and its token (a cm after a BDC) are replayed, so they must not be counted
    // in the context as well.
    std::vector<size_t> starts(order.size());
    for (size_t k = 0; k < order.size(); ++k) starts[k] = regions[order[k]].start;
    std::vector<RegionContext> sorted_contexts = ContextScan(b).run(starts);
    std::vector<RegionContext> contexts(tokens.size());
    for (size_t k = 0; k < order.size(); ++k) contexts[order[k]] = std::move(sorted_contexts[k]);
    result.kind = PrescanResult::Kind::RegionsWithContext;
    for (size_t k : order) {
        const TextRegion& r = regions[k];
        if (!result.regions.empty() && r.start < result.regions.back().end) {
            result.regions.back().end = std::max(result.regions.back().end, r.end);
            continue;
        }
        result.regions.push_back(r);
        result.contexts.push_back(std::move(contexts[k]));
    }
    return result;
}

Status parse_content_streaming(ByteView content, OperatorCallback callback) {
    bool limit_reached = false;
    return parse_content_streaming(content, callback, limit_reached);
}

Status parse_content_streaming(ByteView content, OperatorCallback callback, bool& limit_reached) {
    limit_reached = false;
    if (content.size() <= kStreamingWholeContentLimit) {
        if (auto s = parse_region_streaming(content, callback, limit_reached); !s) return s;
        if (limit_reached) warn_operator_limit();
        return {};
    }
    const PrescanResult pre = prescan_text_content(content);
    if (pre.kind == PrescanResult::Kind::NoText) return {};
    return replay(content, pre, callback, limit_reached);
}

} // namespace pdf_kiln::content
