/*
 * Evaluates a tint function straight from its PDF object, without building a tree to keep.
 * evaluate loads a reference if there is one and chooses by FunctionType; a stitching function
 * picks one piece and sends it back through evaluate, one level deeper. Streams are decoded and
 * calculator programs parsed on each call. A missing or malformed required entry ends the whole
 * evaluation with no value, though some optional entries fall back to defaults.
 */
#include "functions/tint_function.hpp"

#include <algorithm>
#include <cmath>

#include "document/document.hpp"
#include "functions/pdf_function.hpp"
#include "functions/type4.hpp"

namespace pdf_kiln::functions {

namespace {

// A domain or stitching piece no wider than this is treated as a point and maps to the start of
// its Encode pair, so its width is never divided by.
constexpr float kEpsilon = 1.1920929e-7f;

using Outputs = std::optional<std::vector<float>>;

// Clamps into the interval between the two bounds whatever their order; NaN passes.
float clamp_between(float x, float a, float b) {
    if (std::isnan(x)) return x;
    return std::clamp(x, std::min(a, b), std::max(a, b));
}

// Keeps "not a number" apart from 0, so that each caller can decide whether to give up or use a
// default.
std::optional<float> number(const Object& o) {
    if (auto n = o.as_number()) return float(*n);
    return std::nullopt;
}

// An array's elements as number pairs; nothing when one of them is not a number.
std::optional<std::vector<std::pair<float, float>>> number_pairs(const Array& a) {
    std::vector<std::pair<float, float>> out;
    out.reserve(a.size() / 2);
    for (size_t i = 0; i + 1 < a.size(); i += 2) {
        const auto lo = number(a[i]), hi = number(a[i + 1]);
        if (!lo || !hi) return std::nullopt;
        out.emplace_back(*lo, *hi);
    }
    return out;
}

// The stream's data: decrypted under the reference it was loaded from, when it had one.
std::optional<Bytes> stream_data(const PdfDocument& doc, const Object& object,
                                 const ObjectRef* ref) {
    // A plain dictionary has no data, so a sampled or calculator function that is not a stream
    // gives no value.
    if (!object.as_stream()) return std::nullopt;
    auto data =
        ref ? doc.decode_stream(object, ref->id, ref->gen) : object.decode_stream_data({}, 0, 0);
    if (!data) return std::nullopt;
    return std::move(*data);
}

// Declared ahead because stitching calls it for the chosen piece.
Outputs evaluate(const PdfDocument& doc, const Object& object, std::span<const float> inputs,
                 uint32_t depth);

// Handles 8-bit samples. All checks on sizes and data length come before the interpolation, which
// then indexes the bytes without checking.
Outputs sampled(const PdfDocument& doc, const Object& object, const ObjectRef* ref,
                const Dictionary& d, std::span<const float> inputs) {
    const Array* domain = d.get_array("Domain");
    const Array* range = d.get_array("Range");
    if (!domain || !range || domain->empty() || range->empty() || domain->size() % 2 != 0 ||
        range->size() % 2 != 0)
        return std::nullopt;
    const size_t m = domain->size() / 2, n = range->size() / 2;
    // Too few inputs fail; surplus ones are ignored.
    if (m > inputs.size()) return std::nullopt;
    const Array* size_array = d.get_array("Size");
    if (!size_array || size_array->size() != m) return std::nullopt;
    std::vector<uint64_t> size(m);
    uint64_t samples = 1;
    for (size_t l = 0; l < m; ++l) {
        const auto s = (*size_array)[l].as_integer();
        if (!s || *s <= 0) return std::nullopt;
        size[l] = uint64_t(*s);
        // `samples` is the number of grid points and `bytes` below the data they need: Size [4 3]
        // with two outputs makes 12 points and 24 bytes. A product that overflows could pass the
        // length check with a small value, so it ends here.
        if (__builtin_mul_overflow(samples, size[l], &samples)) return std::nullopt;
    }
    uint64_t bytes = 0;
    if (__builtin_mul_overflow(samples, uint64_t(n), &bytes)) return std::nullopt;
    // A missing or non-integer BitsPerSample is taken as 8.
    if (const Object* bps = d.get("BitsPerSample");
        bps && bps->as_integer() && *bps->as_integer() != 8)
        return std::nullopt;
    const auto data = stream_data(doc, object, ref);
    // The whole grid must be present. This is what keeps bytes_at[offset + j] inside the data.
    if (!data || data->size() < bytes) return std::nullopt;

    const auto domain_pairs = number_pairs(*domain);
    const auto range_pairs = number_pairs(*range);
    if (!domain_pairs || !range_pairs) return std::nullopt;
    std::vector<std::pair<float, float>> encode;
    // An Encode of the wrong length is ignored in favour of the whole grid, but one of the right
    // length with an element that is not a number gives no value. Decode below follows the same
    // rule, with Range as its default.
    if (const Array* e = d.get_array("Encode"); e && e->size() == domain->size()) {
        auto pairs = number_pairs(*e);
        if (!pairs) return std::nullopt;
        encode = std::move(*pairs);
    } else {
        for (size_t l = 0; l < m; ++l) encode.emplace_back(0.0f, float(size[l] - 1));
    }
    std::vector<std::pair<float, float>> decode;
    if (const Array* dd = d.get_array("Decode"); dd && dd->size() == range->size()) {
        auto pairs = number_pairs(*dd);
        if (!pairs) return std::nullopt;
        decode = std::move(*pairs);
    } else {
        decode = *range_pairs;
    }

    // Grid position of each input: its lower sample, and the weight of the upper one.
    std::vector<uint64_t> index(m), stride(m);
    std::vector<float> fraction(m);
    std::vector<size_t> between; // inputs that fall between two samples
    // The stride counts bytes, and one grid point takes n of them. For Size [4 3] and two outputs
    // the strides are 2 and 8, so the indices (1, 2) start at byte 2 + 16 = 18. The product cannot
    // overflow, as it was checked as `bytes` above.
    uint64_t s = n;
    for (size_t l = 0; l < m; ++l) {
        const auto [d0, d1] = (*domain_pairs)[l];
        const auto [e0, e1] = encode[l];
        const float x = clamp_between(inputs[l], d0, d1);
        float e = e0;
        if (std::fabs(d1 - d0) > kEpsilon) e = e0 + (e1 - e0) * (x - d0) / (d1 - d0);
        const float top = float(size[l] - 1);
        // NaN becomes 0 here, because the value is about to turn into an index.
        e = std::isnan(e) ? 0.0f : std::clamp(e, 0.0f, top);
        uint64_t k = e > 0 ? uint64_t(std::floor(e)) : 0;
        // The last index can round up when converted to float, so the integer is capped as well.
        k = std::min(k, size[l] - 1);
        index[l] = k;
        // On the last sample the fraction is forced to 0, which keeps the input out of `between`
        // and index + 1 inside the grid.
        fraction[l] = k + 1 < size[l] ? e - float(k) : 0.0f;
        if (fraction[l] != 0) between.push_back(l);
        stride[l] = s;
        s *= size[l];
    }

    // Corners of zero weight add nothing, so only the inputs between two samples span the
    // corners. Each of those has at least two samples, so the corners visited never outnumber
    // the samples the data holds.
    std::vector<float> out(n, 0.0f);
    uint64_t base = 0;
    for (size_t l = 0; l < m; ++l) base += index[l] * stride[l];
    // The shift stays below 64: each input in `between` has at least two samples, and the product
    // of all sizes fits in 64 bits.
    const uint64_t corners = uint64_t(1) << between.size();
    const uint8_t* bytes_at = data->data();
    for (uint64_t corner = 0; corner < corners; ++corner) {
        float weight = 1;
        uint64_t offset = base;
        for (size_t b = 0; b < between.size(); ++b) {
            // Bit b of `corner` refers to the b-th entry of `between`, not to input b. If inputs 0
            // and 2 lie between samples, bit 1 stands for input 2.
            const size_t l = between[b];
            if (corner >> b & 1) {
                weight *= fraction[l];
                offset += stride[l]; // index + 1, which is below Size for these inputs
            } else {
                weight *= 1 - fraction[l];
            }
        }
        for (size_t j = 0; j < n; ++j) {
            // Each byte is decoded before it is weighted: 51 with Decode [0 1] gives 51 / 255 =
            // 0.2.
            const auto [lo, hi] = decode[j];
            out[j] += weight * (float(bytes_at[offset + j]) / 255.0f * (hi - lo) + lo);
        }
    }
    // Decode may reach beyond Range, so the finished outputs are clamped to it.
    for (size_t j = 0; j < n; ++j)
        out[j] = clamp_between(out[j], (*range_pairs)[j].first, (*range_pairs)[j].second);
    return out;
}

// Interpolates from C0 to C1 by the first input raised to N, where a missing or non-numeric N
// counts as 1.
Outputs exponential(const Dictionary& d, std::span<const float> inputs) {
    if (inputs.empty()) return std::nullopt;
    const float x = inputs[0];
    const Object* n_entry = d.get("N");
    const float n = n_entry && n_entry->as_number() ? float(*n_entry->as_number()) : 1.0f;
    const float y = n != 1.0f ? std::pow(x, n) : x;
    const Array* c0 = d.get_array("C0");
    const Array* c1 = d.get_array("C1");
    // The longer of the arrays present sets the number of outputs; with neither there is one. C1
    // with four entries and no C0 gives four outputs, each starting from 0.
    size_t count = 1;
    if (c0 && c1)
        count = std::max(c0->size(), c1->size());
    else if (c0 || c1)
        count = (c0 ? c0 : c1)->size();
    std::vector<float> out(count);
    for (size_t j = 0; j < count; ++j) {
        const float a = c0 && j < c0->size() ? number((*c0)[j]).value_or(0.0f) : 0.0f;
        const float b = c1 && j < c1->size() ? number((*c1)[j]).value_or(1.0f) : 1.0f;
        out[j] = a + y * (b - a);
    }
    return out;
}

// Unlike sampled, this has no defaults: each entry must be present and have the matching length.
// Three functions need two bounds and six Encode numbers.
Outputs stitching(const PdfDocument& doc, const Dictionary& d, std::span<const float> inputs,
                  uint32_t depth) {
    if (inputs.empty()) return std::nullopt;
    const Array* domain = d.get_array("Domain");
    const Array* functions = d.get_array("Functions");
    const Array* bounds = d.get_array("Bounds");
    const Array* encode = d.get_array("Encode");
    if (!domain || domain->size() != 2 || !functions || functions->empty() || !bounds || !encode)
        return std::nullopt;
    const size_t k_count = functions->size();
    // `functions` is not empty, so k_count - 1 cannot wrap below zero.
    if (bounds->size() != k_count - 1 || encode->size() != 2 * k_count) return std::nullopt;
    const auto d0 = number((*domain)[0]), d1 = number((*domain)[1]);
    if (!d0 || !d1) return std::nullopt;
    // All bounds are converted before the search, so one that is not a number fails the call even
    // if its piece is not the one used.
    std::vector<float> b(bounds->size());
    for (size_t i = 0; i < b.size(); ++i) {
        const auto v = number((*bounds)[i]);
        if (!v) return std::nullopt;
        b[i] = *v;
    }
    const float x = clamp_between(inputs[0], *d0, *d1);
    // A bound equal to x is counted, which puts x in the piece that begins there.
    const size_t count = size_t(std::count_if(b.begin(), b.end(), [&](float v) { return v <= x; }));
    const size_t k = std::min(count, k_count - 1);
    const float low = k >= 1 ? b[k - 1] : *d0;
    const float high = count < k_count - 1 ? b[k] : *d1;
    const auto e0 = number((*encode)[2 * k]), e1 = number((*encode)[2 * k + 1]);
    if (!e0 || !e1) return std::nullopt;
    // With Domain [0 1], Bounds [0.5] and an Encode pair of [0 1] for the first piece, x = 0.25
    // becomes 0.25 / 0.5 = 0.5.
    const float t =
        std::fabs(high - low) <= kEpsilon ? *e0 : *e0 + (x - low) * (*e1 - *e0) / (high - low);
    const float next[1] = {t};
    return evaluate(doc, (*functions)[k], next, depth + 1);
}

// The program runs in double precision and its results are narrowed to float. The number of
// outputs is whatever the run returns.
Outputs calculator(const PdfDocument& doc, const Object& object, const ObjectRef* ref,
                   std::span<const float> inputs) {
    const auto data = stream_data(doc, object, ref);
    if (!data) return std::nullopt;
    auto program = parse_type4_function(*data);
    if (!program) return std::nullopt;
    std::vector<double> wide(inputs.begin(), inputs.end());
    auto stack = run_type4_program(*program, wide);
    if (!stack) return std::nullopt;
    return std::vector<float>(stack->begin(), stack->end());
}

// `object` may still be a reference: it is loaded here, and its identity kept for decryption.
Outputs evaluate(const PdfDocument& doc, const Object& object, std::span<const float> inputs,
                 uint32_t depth) {
    // Stitching functions that refer back to themselves end here.
    if (depth >= kMaxFunctionDepth) return std::nullopt;
    // Declared outside the branch because `function` may point to it until the call ends.
    Object loaded;
    const Object* function = &object;
    std::optional<ObjectRef> ref;
    if (auto r = object.as_reference()) {
        auto l = doc.load_object(*r);
        if (!l) return std::nullopt;
        loaded = std::move(*l);
        function = &loaded;
        ref = *r;
    }
    const Dictionary* d = function->as_dict();
    if (!d || d->empty()) return std::nullopt;
    const auto type = d->get_integer("FunctionType");
    if (!type) return std::nullopt;
    // Null for a direct object, whose stream is then decoded without an object number.
    const ObjectRef* id = ref ? &*ref : nullptr;
    switch (*type) {
    case 0: return sampled(doc, *function, id, *d, inputs);
    case 2: return exponential(*d, inputs);
    case 3: return stitching(doc, *d, inputs, depth);
    case 4: return calculator(doc, *function, id, inputs);
    default: return std::nullopt;
    }
}

} // namespace

// Starts at depth 0. Nothing is kept between calls, so each one loads and decodes again.
std::optional<std::vector<float>> evaluate_tint_function(const PdfDocument& doc,
                                                         const Object& function,
                                                         std::span<const float> inputs) {
    return evaluate(doc, function, inputs, 0);
}

} // namespace pdf_kiln::functions
