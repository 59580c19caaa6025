/*
 * Turns a PDF function object into a tree of nodes and evaluates that tree at float inputs. Reader
 * walks the object, loading references, decoding streams and parsing calculator programs, and
 * copies what it needs, so evaluation no longer touches the document. evaluate_node picks the
 * evaluator by the kind of node; stitching nodes and arrays go back through it for their
 * sub-functions. A malformed piece becomes an Invalid node, and its failure shows when evaluation
 * reaches it. The cost calculation walks the same tree without running it.
 */
#include "functions/pdf_function.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <unordered_map>
#include <variant>

#include "document/document.hpp"

namespace pdf_kiln::functions {

namespace {

// Domains and stitching pieces narrower than this count as a single point, which avoids dividing
// by a width at or near zero.
constexpr float kEpsilon = 1.1920929e-7f;

using Pairs = std::vector<std::pair<float, float>>;

// An element that is not a number becomes 0 instead of being dropped, so the elements after it
// keep their positions.
float number_or_zero(const Object& o) {
    return static_cast<float>(o.as_number().value_or(0.0));
}

// A null or non-array object gives an empty list. The evaluators check each index against the
// list's length and fill in defaults.
std::vector<float> numbers_of(const Object* o) {
    std::vector<float> out;
    if (const Array* a = o ? o->as_array() : nullptr) {
        out.reserve(a->size());
        for (const Object& e : *a) out.push_back(number_or_zero(e));
    }
    return out;
}

// A last element without a partner is dropped: [0 1 5] gives the one pair (0, 1).
Pairs pairs_of(const Object* o) {
    Pairs out;
    if (const Array* a = o ? o->as_array() : nullptr)
        for (size_t i = 0; i + 1 < a->size(); i += 2)
            out.emplace_back(number_or_zero((*a)[i]), number_or_zero((*a)[i + 1]));
    return out;
}

// Clamps into the interval between the two bounds whatever their order; NaN passes.
float clamp_between(float x, float a, float b) {
    if (std::isnan(x)) return x;
    // std::clamp is undefined when its low bound exceeds its high one, so the bounds are put in
    // order first: 2 clamped to the bounds 1 and 0 gives 1.
    return std::clamp(x, std::min(a, b), std::max(a, b));
}

// The result is never 0: positive zero gives 1 and negative zero gives -1. evaluate_exponential
// multiplies by it, so a zero here would wipe out the power when N is 0.
float unit_sign(float x) {
    if (std::isnan(x)) return x;
    return std::signbit(x) ? -1.0f : 1.0f;
}

// The body of a node that evaluates to no value. It is the first alternative of Node's variant, so
// a node starts out invalid until a body is assigned.
struct Invalid {};

// A grid of samples. The reader guarantees 1 to kMaxSampledInputs inputs, 1 to kMaxSampledOutputs
// outputs, 1 to 32 bits and at least one domain pair per input; evaluate_sampled indexes by these
// without checking again.
struct Sampled {
    std::vector<uint32_t> size; // per input, each at least 1
    uint32_t bits = 8;
    size_t outputs = 0;
    Pairs domain;
    // Flat list: entries 2i and 2i + 1 belong to input i. It may be shorter than that, and the
    // evaluator then supplies 0 and the last grid index.
    std::vector<float> encode;
    Pairs decode;
    // Samples packed bit after bit without padding, the outputs of one grid point side by side.
    // The length is not checked against the grid when reading; read_sample does that for each
    // sample.
    Bytes data;
};

// The two lists may differ in length; at evaluation the longer one sets the number of outputs.
struct Exponential {
    std::vector<float> c0, c1;
    float n = 1;
};

// `functions` is never empty, which evaluate_stitching relies on when it takes size() - 1. The
// lengths of `bounds` and `encode` are not checked against it, so the evaluator guards those
// accesses.
struct Stitching {
    std::vector<std::shared_ptr<const PdfFunction::Node>> functions;
    float d0 = 0, d1 = 1;
    std::vector<float> bounds, encode;
};

struct Calculator {
    // Holds the parsed program or the parse error. The error is kept so that a broken program
    // fails when it is evaluated, not while the function is read.
    std::shared_ptr<const Result<Type4Program>> program;
    Type4Pairs domain, range;
};

struct FunctionArray {
    std::vector<std::shared_ptr<const PdfFunction::Node>> elements;
};

} // namespace

// An invalid node can still carry the type number it was read with, so `type` does not tell
// whether the node can be evaluated; the alternative held in `body` does.
struct PdfFunction::Node {
    int type = -1;
    std::variant<Invalid, Sampled, Exponential, Stitching, Calculator, FunctionArray> body;
};

namespace {

using NodePtr = std::shared_ptr<const PdfFunction::Node>;

NodePtr invalid_node(int type = -1) {
    auto n = std::make_shared<PdfFunction::Node>();
    n->type = type;
    return n;
}

// Holds the state of one read: the node count and the references seen. read deals with references
// and limits, read_resolved with the object itself, and the two call each other for nested
// functions.
class Reader {
public:
    explicit Reader(const PdfDocument& doc) : doc_(doc) {}

    // `object` as found (possibly a reference); nothing when it is not a function at all.
    std::optional<NodePtr> read(const Object& object, uint32_t depth) {
        // Each call counts, also one for a reference that was read before, because the check comes
        // ahead of the lookup in `done_`. Calls up to number 4096 go on; the next one gives an
        // invalid node.
        if (depth > kMaxFunctionDepth || ++nodes_ > kMaxFunctionNodes) return invalid_node();
        const auto ref = object.as_reference();
        if (ref) {
            // The object number sits above the low 16 bits, which hold the generation: object 12,
            // generation 1 gives 12 * 65536 + 1 = 786433.
            const uint64_t key = (uint64_t(ref->id) << 16) | ref->gen;
            // A function referred to several times is loaded and decoded once, and its node is
            // shared.
            if (auto it = done_.find(key); it != done_.end()) return it->second;
            // A reference back to a function still being read is a cycle.
            if (!in_progress_.insert(key).second) return invalid_node();
            auto loaded = doc_.load_object(*ref);
            std::optional<NodePtr> node;
            if (loaded) node = read_resolved(*loaded, &object, depth);
            // The key leaves the set as soon as the read ends, whatever the result, so that a
            // later reference to the same object is not taken for a cycle.
            in_progress_.erase(key);
            // An object that cannot be loaded gives an invalid node, while one that loads but is
            // no function gives nothing. Neither is entered in `done_`.
            if (!loaded) return invalid_node();
            if (node) done_.emplace(key, *node);
            return node;
        }
        return read_resolved(object, nullptr, depth);
    }

private:
    // `original` is the reference the object was loaded through, or null for a direct object. It
    // is passed along because a stream is decoded under that object and generation number.
    std::optional<NodePtr> read_resolved(const Object& object, const Object* original,
                                         uint32_t depth) {
        if (const Array* arr = object.as_array()) {
            FunctionArray fa;
            for (const Object& e : *arr) {
                auto sub = read(e, depth + 1);
                // An element that is no function is kept as an invalid node, which makes the whole
                // array evaluate to no value instead of giving fewer outputs.
                fa.elements.push_back(sub ? *sub : invalid_node());
            }
            auto n = std::make_shared<PdfFunction::Node>();
            n->body = std::move(fa);
            return n;
        }
        const Dictionary* dict = object.as_dict();
        if (!dict) return std::nullopt;
        if (dict->empty()) return invalid_node();
        const auto type = dict->get_integer("FunctionType");
        if (!type) return invalid_node();
        // Clamping before the cast keeps a huge number from wrapping into a valid type: 4294967298
        // becomes 100, where a cut to 32 bits would leave 2.
        const int t = static_cast<int>(std::clamp<int64_t>(*type, -1, 100));
        switch (t) {
        case 0: return sampled(object, original, *dict);
        case 2: return exponential(*dict);
        case 3: return stitching(*dict, depth);
        case 4: return calculator(object, original, *dict);
        default: return invalid_node(t);
        }
    }

    // Nothing means that decoding failed. An object that is not a stream gives empty data instead,
    // and a sampled function then reads 0 for its samples.
    std::optional<Bytes> stream_data(const Object& object, const Object* original) {
        if (!object.is_stream()) return Bytes{};
        Result<Bytes> data = original && original->as_reference()
                                 ? doc_.decode_stream(object, original->as_reference()->id,
                                                      original->as_reference()->gen)
                                 : object.decode_stream_data({}, 0, 0);
        if (!data) return std::nullopt;
        return std::move(*data);
    }

    NodePtr sampled(const Object& object, const Object* original, const Dictionary& dict) {
        auto data = stream_data(object, original);
        if (!data) return invalid_node(0);
        Sampled s;
        s.domain = pairs_of(dict.get("Domain"));
        const Pairs range = pairs_of(dict.get("Range"));
        const Array* size = dict.get_array("Size");
        // The limit matters here because evaluate_sampled keeps its grid positions in arrays of
        // kMaxSampledInputs elements and visits 2^m corners.
        if (!size || size->empty() || size->size() > kMaxSampledInputs) return invalid_node(0);
        for (const Object& e : *size) {
            const int64_t v = std::max<int64_t>(e.as_integer().value_or(0), 0);
            if (v < 1 || v > int64_t(UINT32_MAX)) return invalid_node(0);
            s.size.push_back(static_cast<uint32_t>(v));
        }
        const size_t m = s.size.size();
        const auto bits = dict.get_integer("BitsPerSample");
        if (!bits || *bits < 1 || *bits > 32) return invalid_node(0);
        s.bits = static_cast<uint32_t>(*bits);
        // The number of outputs comes from the pairs in Range, so a sampled function without Range
        // is invalid.
        s.outputs = range.size();
        if (s.outputs < 1 || s.outputs > kMaxSampledOutputs) return invalid_node(0);
        // Further domain pairs are tolerated and ignored; a missing one would make evaluation read
        // past the list.
        if (s.domain.size() < m) return invalid_node(0);
        if (dict.get_array("Encode")) {
            s.encode = numbers_of(dict.get("Encode"));
        } else {
            // The default maps each domain onto the whole grid: Size [4 3] gives [0 3 0 2].
            for (uint32_t v : s.size) {
                s.encode.push_back(0);
                s.encode.push_back(static_cast<float>(v - 1));
            }
        }
        s.decode = dict.get_array("Decode") ? pairs_of(dict.get("Decode")) : range;
        s.data = std::move(*data);
        auto n = std::make_shared<PdfFunction::Node>();
        n->type = 0;
        n->body = std::move(s);
        return n;
    }

    // This never gives an invalid node. A missing C0 or C1 becomes [0] or [1], a missing N stays
    // 1, and an N that is not a number becomes 0.
    static NodePtr exponential(const Dictionary& dict) {
        Exponential e;
        e.c0 = dict.get_array("C0") ? numbers_of(dict.get("C0")) : std::vector<float>{0};
        e.c1 = dict.get_array("C1") ? numbers_of(dict.get("C1")) : std::vector<float>{1};
        if (const Object* n = dict.get("N"))
            e.n = n->as_number() ? static_cast<float>(*n->as_number()) : 0.0f;
        auto n = std::make_shared<PdfFunction::Node>();
        n->type = 2;
        n->body = std::move(e);
        return n;
    }

    // Domain is required because its two numbers are the outer ends of the first and last pieces.
    // A missing Bounds or Encode gives an empty list, not a failure.
    NodePtr stitching(const Dictionary& dict, uint32_t depth) {
        const Array* fns = dict.get_array("Functions");
        const Array* domain = dict.get_array("Domain");
        if (!fns || fns->empty() || !domain || domain->size() < 2) return invalid_node(3);
        Stitching s;
        s.d0 = number_or_zero((*domain)[0]);
        s.d1 = number_or_zero((*domain)[1]);
        s.bounds = numbers_of(dict.get("Bounds"));
        s.encode = numbers_of(dict.get("Encode"));
        for (const Object& f : *fns) {
            auto sub = read(f, depth + 1);
            // A broken piece keeps its slot, since evaluation finds a piece by its position among
            // the bounds.
            s.functions.push_back(sub ? *sub : invalid_node());
        }
        auto n = std::make_shared<PdfFunction::Node>();
        n->type = 3;
        n->body = std::move(s);
        return n;
    }

    NodePtr calculator(const Object& object, const Object* original, const Dictionary& dict) {
        auto data = stream_data(object, original);
        if (!data) return invalid_node(4);
        Calculator c;
        c.program = std::make_shared<const Result<Type4Program>>(parse_type4_function(*data));
        // The calculator keeps its bounds in double precision as written.
        auto wide = [](const Object* o) {
            Type4Pairs out;
            if (const Array* a = o ? o->as_array() : nullptr)
                for (size_t i = 0; i + 1 < a->size(); i += 2)
                    out.emplace_back((*a)[i].as_number().value_or(0.0),
                                     (*a)[i + 1].as_number().value_or(0.0));
            return out;
        };
        c.domain = wide(dict.get("Domain"));
        c.range = wide(dict.get("Range"));
        auto n = std::make_shared<PdfFunction::Node>();
        n->type = 4;
        n->body = std::move(c);
        return n;
    }

    const PdfDocument& doc_;
    uint32_t nodes_ = 0;
    // References on the path from the top function down to the one being read.
    std::set<uint64_t> in_progress_;
    // Finished references, under the same keys as `in_progress_`.
    std::map<uint64_t, NodePtr> done_;
};

bool evaluate_node(const PdfFunction::Node& node, std::span<const float> in,
                   std::vector<float>& out, uint32_t depth);

// The sample of output j at grid point `point`, or 0 when its bits lie outside the data.
double read_sample(const Sampled& s, uint64_t point, size_t j) {
    uint64_t index = 0, bit = 0;
    // Grid sizes come from the file and their products can exceed 64 bits. A position that
    // overflows counts as outside the data.
    if (__builtin_mul_overflow(point, uint64_t(s.outputs), &index) ||
        __builtin_add_overflow(index, uint64_t(j), &index) ||
        __builtin_mul_overflow(index, uint64_t(s.bits), &bit))
        return 0;
    const uint64_t total_bits = uint64_t(s.data.size()) * 8;
    // The first test keeps the unsigned subtraction from wrapping, and subtracting avoids the
    // overflow that bit + bits could cause.
    if (bit > total_bits || total_bits - bit < s.bits) return 0;
    uint64_t v = 0;
    uint32_t left = s.bits;
    uint64_t pos = bit;
    // Takes what the sample needs from each byte, high bits first. With 12-bit samples in the
    // bytes AB CD EF, sample 1 starts at bit 12: it takes the low four bits D, then EF, which
    // gives hexadecimal DEF, or 3567.
    while (left > 0) {
        const uint8_t byte = s.data[pos / 8];
        const uint32_t offset = uint32_t(pos % 8);
        const uint32_t take = std::min(left, 8 - offset);
        // The number of low bits in this byte that belong to the next sample; shifting drops them.
        const uint32_t shift = 8 - offset - take;
        v = (v << take) | ((byte >> shift) & ((1u << take) - 1));
        left -= take;
        pos += take;
    }
    const double max = s.bits == 32 ? 4294967295.0 : double((uint64_t(1) << s.bits) - 1);
    return static_cast<float>(double(v) / max);
}

// Interpolates linearly along each input between neighbouring samples. With Domain [0 1], Size [3]
// and the default Encode, input 0.75 gives e = 1.5, so k is 1 and t is 0.5, and the result is the
// mean of samples 1 and 2. Missing inputs count as 0.
bool evaluate_sampled(const Sampled& s, std::span<const float> in, std::vector<float>& out) {
    const size_t m = s.size.size();
    uint32_t k[kMaxSampledInputs];
    float t[kMaxSampledInputs];
    for (size_t i = 0; i < m; ++i) {
        const float x0 = i < in.size() ? in[i] : 0.0f;
        const auto [d0, d1] = s.domain[i];
        const float top = static_cast<float>(s.size[i] - 1);
        const float e0 = 2 * i < s.encode.size() ? s.encode[2 * i] : 0.0f;
        const float e1 = 2 * i + 1 < s.encode.size() ? s.encode[2 * i + 1] : top;
        float e;
        if (std::fabs(d1 - d0) < kEpsilon) {
            e = e0;
        } else {
            const float x = clamp_between(x0, d0, d1);
            e = e0 + (x - d0) * (e1 - e0) / (d1 - d0);
        }
        e = clamp_between(e, 0.0f, top);
        const float f = std::floor(e);
        // Converting NaN or a value beyond 32 bits to uint32_t is undefined. The second can occur:
        // for Size 4294967295 the last index rounds up to 4294967296 as a float.
        k[i] = std::isnan(f) || f < 0 ? 0 : f >= 4294967295.0f ? UINT32_MAX : uint32_t(f);
        t[i] = e - float(k[i]);
    }
    out.assign(s.outputs, 0.0f);
    // Bit i of `c` chooses the upper neighbour for input i. With two inputs, corner 1 is the upper
    // one for input 0 and the lower one for input 1.
    const uint32_t corners = 1u << m;
    for (uint32_t c = 0; c < corners; ++c) {
        float weight = 1;
        // The first input varies fastest. For Size [4 3] the strides are 1 and 4, so the indices
        // (1, 2) make grid point 1 + 2 * 4 = 9.
        uint64_t point = 0, stride = 1;
        bool overflow = false;
        for (size_t i = 0; i < m; ++i) {
            const bool upper = (c >> i) & 1;
            uint64_t idx = upper ? std::min<uint64_t>(uint64_t(k[i]) + 1, s.size[i] - 1) : k[i];
            // Rounding to float can put `k` past the last sample, so the lower index is capped as
            // well.
            idx = std::min<uint64_t>(idx, s.size[i] - 1);
            weight *= upper ? t[i] : 1 - t[i];
            uint64_t term = 0;
            if (__builtin_mul_overflow(idx, stride, &term) ||
                __builtin_add_overflow(point, term, &point) ||
                __builtin_mul_overflow(stride, uint64_t(s.size[i]), &stride))
                overflow = true;
        }
        // An input exactly on a sample has an upper weight of 0, so those corners are not read. A
        // NaN weight does not equal 0 and carries through to the output.
        if (weight == 0) continue;
        for (size_t j = 0; j < s.outputs; ++j) {
            const double v = overflow ? 0.0 : read_sample(s, point, j);
            out[j] += static_cast<float>(v) * weight;
        }
    }
    for (size_t j = 0; j < s.outputs; ++j) {
        const auto [lo, hi] = j < s.decode.size() ? s.decode[j] : std::pair<float, float>{0, 1};
        // The interpolated value runs from 0 to 1 and is stretched onto the Decode pair: 0.5 with
        // [-1 1] gives 0.
        out[j] = lo + out[j] * (hi - lo);
    }
    return true;
}

bool evaluate_exponential(const Exponential& e, std::span<const float> in,
                          std::vector<float>& out) {
    if (in.empty()) return false;
    const float x = in[0];
    // The power is taken of the magnitude and the sign put back, since pow of a negative number
    // with a fractional exponent is NaN. With N = 2, 0.5 gives 0.25 and -0.5 gives -0.25.
    const float t = unit_sign(x) * std::pow(std::fabs(x), e.n);
    const size_t count = std::max(e.c0.size(), e.c1.size());
    out.resize(count);
    for (size_t j = 0; j < count; ++j) {
        const float a = j < e.c0.size() ? e.c0[j] : 0.0f;
        const float b = j < e.c1.size() ? e.c1[j] : 0.0f;
        out[j] = a + t * (b - a);
    }
    return true;
}

// Finds the piece holding the input, maps the input onto that piece's Encode pair and evaluates
// that one function. With Domain [0 1], Bounds [0.5] and Encode [0 1 1 0], 0.75 falls in piece 1
// and becomes 1 + 0.25 * (0 - 1) / 0.5 = 0.5.
bool evaluate_stitching(const Stitching& s, std::span<const float> in, std::vector<float>& out,
                        uint32_t depth) {
    if (in.empty()) return false;
    const float x = clamp_between(in[0], s.d0, s.d1);
    // Counts the leading bounds not above x, so an input equal to a bound belongs to the piece
    // that starts there.
    size_t count = 0;
    while (count < s.bounds.size() && s.bounds[count] <= x) ++count;
    // Surplus bounds could count past the last function. Since k also never exceeds `count`,
    // bounds[k - 1] below exists.
    const size_t k = std::min(count, s.functions.size() - 1);
    const float low = k == 0 ? s.d0 : s.bounds[k - 1];
    const float high = k < s.bounds.size() ? s.bounds[k] : s.d1;
    const float e0 = 2 * k < s.encode.size() ? s.encode[2 * k] : 0.0f;
    const float e1 = 2 * k + 1 < s.encode.size() ? s.encode[2 * k + 1] : 1.0f;
    const float xe =
        std::fabs(high - low) < kEpsilon ? e0 : e0 + (x - low) * (e1 - e0) / (high - low);
    const float sub[1] = {xe};
    return evaluate_node(*s.functions[k], sub, out, depth + 1);
}

bool evaluate_calculator(const Calculator& c, std::span<const float> in, std::vector<float>& out) {
    if (!*c.program) return false;
    double wide[kType4MaxInputs];
    // Inputs beyond kType4MaxInputs are dropped, so that the copy stays inside `wide`.
    const size_t n = std::min(in.size(), kType4MaxInputs);
    for (size_t i = 0; i < n; ++i) wide[i] = in[i];
    auto r = evaluate_type4(**c.program, std::span<const double>(wide, n), c.domain, c.range);
    if (!r) return false;
    out.assign(r->begin(), r->end());
    return true;
}

bool evaluate_node(const PdfFunction::Node& node, std::span<const float> in,
                   std::vector<float>& out, uint32_t depth) {
    // Checked again although the reader limits depth: a shared node may hang deeper in the tree
    // than where it was first read, which makes a path longer than the one the reader measured.
    if (depth > kMaxFunctionDepth) return false;
    out.clear();
    if (const auto* s = std::get_if<Sampled>(&node.body)) return evaluate_sampled(*s, in, out);
    if (const auto* e = std::get_if<Exponential>(&node.body))
        return evaluate_exponential(*e, in, out);
    if (const auto* s = std::get_if<Stitching>(&node.body))
        return evaluate_stitching(*s, in, out, depth);
    if (const auto* c = std::get_if<Calculator>(&node.body))
        return evaluate_calculator(*c, in, out);
    if (const auto* a = std::get_if<FunctionArray>(&node.body)) {
        // One buffer serves all elements, since evaluate_node clears it on entry. The outputs are
        // joined in array order, and one failing element fails the array.
        std::vector<float> part;
        for (const auto& e : a->elements) {
            if (!evaluate_node(*e, in, part, depth + 1)) return false;
            out.insert(out.end(), part.begin(), part.end());
        }
        return true;
    }
    return false;
}

uint64_t saturating_add(uint64_t a, uint64_t b) {
    uint64_t r = 0;
    return __builtin_add_overflow(a, b, &r) ? UINT64_MAX : r;
}

// Instructions of a calculator program, its procedures included.
uint64_t instructions(const Type4Program& program) {
    uint64_t n = 0;
    for (const Type4Op& op : program)
        n = saturating_add(n, saturating_add(1, saturating_add(instructions(op.body),
                                                               instructions(op.else_body))));
    return n;
}

// The most work one evaluation of `node` can do; shared sub-functions are costed once each.
uint64_t node_cost(const PdfFunction::Node& node,
                   std::unordered_map<const PdfFunction::Node*, uint64_t>& memo) {
    // The memo saves repeated work, not cost: a function that appears twice in an array is still
    // added twice. Without it, shared nodes would be walked once for each path that leads to them.
    if (auto it = memo.find(&node); it != memo.end()) return it->second;
    uint64_t cost = 1;
    if (const auto* s = std::get_if<Sampled>(&node.body)) {
        // Two inputs and three outputs cost 2 + 3 * 4 = 14. The shift cannot overflow, as the
        // reader limits both numbers.
        cost = saturating_add(s->size.size(), uint64_t(s->outputs) << s->size.size());
    } else if (const auto* e = std::get_if<Exponential>(&node.body)) {
        cost = 1 + std::max(e->c0.size(), e->c1.size());
    } else if (const auto* st = std::get_if<Stitching>(&node.body)) {
        // One piece runs per evaluation, so the dearest one counts and not the sum; the bounds are
        // added for the search.
        uint64_t piece = 0;
        for (const auto& f : st->functions) piece = std::max(piece, node_cost(*f, memo));
        cost = saturating_add(saturating_add(1, st->bounds.size()), piece);
    } else if (const auto* c = std::get_if<Calculator>(&node.body)) {
        // A run stops at the instruction budget whatever the program's length.
        const uint64_t program = *c->program ? instructions(**c->program) : 0;
        cost = 1 + std::min<uint64_t>(program, kType4InstructionBudget);
    } else if (const auto* a = std::get_if<FunctionArray>(&node.body)) {
        for (const auto& e : a->elements) cost = saturating_add(cost, node_cost(*e, memo));
    }
    memo.emplace(&node, cost);
    return cost;
}

} // namespace

uint64_t PdfFunction::cost() const {
    if (!root) return 1;
    std::unordered_map<const Node*, uint64_t> memo;
    return node_cost(*root, memo);
}

// Each call starts a new Reader, so the node limit and the shared nodes belong to one top
// function.
std::optional<PdfFunction> PdfFunction::read(const PdfDocument& doc, const Object& object) {
    Reader reader(doc);
    auto node = reader.read(object, 0);
    if (!node) return std::nullopt;
    PdfFunction f;
    f.root = std::move(*node);
    return f;
}

// When this returns false, `out` may still hold outputs of array elements that ran before the
// failing one, so callers must check the result before using it.
bool PdfFunction::evaluate_into(std::span<const float> inputs, std::vector<float>& out) const {
    out.clear();
    return root && evaluate_node(*root, inputs, out, 0);
}

std::optional<std::vector<float>> PdfFunction::evaluate(std::span<const float> inputs) const {
    std::vector<float> out;
    if (!evaluate_into(inputs, out)) return std::nullopt;
    return out;
}

int PdfFunction::type() const {
    return root ? root->type : -1;
}

// The function is read again on each call, with its streams decoded anew.
std::optional<std::vector<float>> evaluate_function(const Object& function, const PdfDocument& doc,
                                                    std::span<const float> inputs) {
    auto f = PdfFunction::read(doc, function);
    if (!f) return std::nullopt;
    return f->evaluate(inputs);
}

} // namespace pdf_kiln::functions
