/*
 * Turns a PDF stream object into its decoded bytes. Object::decode_stream_data and
 * decode_stream_prefix fetch the raw bytes, decrypt them if asked, read the filter names and
 * predictor parameters, and hand all of it to decode_filter_chain. That function makes a decoder
 * for each name in turn, feeds it the output of the one before, and runs the predictor once at the
 * end; the first failure ends the whole decode. The number of bytes wanted travels down with the
 * call, so Flate can stop early, and other results are cut to length afterwards. The output cap
 * comes from the environment whenever an expanding decoder is made.
 */
#include "decoders/filter_chain.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <new>
#include <utility>

#include <fmt/format.h>

#include "decoders/ascii85.hpp"
#include "decoders/ccitt.hpp"
#include "decoders/flate.hpp"
#include "decoders/jbig2.hpp"
#include "decoders/jpx.hpp"
#include "decoders/libbrotli.hpp"
#include "decoders/lzw.hpp"
#include "decoders/predictor.hpp"
#include "log.hpp"

namespace pdf_kiln::decoders {
namespace {

constexpr uint64_t kDefaultCap = uint64_t{256} << 20;

// A value added here also needs a case in make_decoder; without one its decoder is null, and
// decoder_wanting reports the filter as unsupported.
enum class Filter { Flate, Lzw, Ascii85, AsciiHex, RunLength, Ccitt, Dct, Jpx, Jbig2, Brotli };

struct FilterName {
    std::string_view name;
    Filter filter;
};

// The array size has to match the number of rows. A larger size would add an entry with an empty
// name and the zero enum value, so an empty filter name would resolve to Flate.
constexpr std::array<FilterName, 10> kFullNames{{
    {"FlateDecode", Filter::Flate},
    {"LZWDecode", Filter::Lzw},
    {"ASCII85Decode", Filter::Ascii85},
    {"ASCIIHexDecode", Filter::AsciiHex},
    {"RunLengthDecode", Filter::RunLength},
    {"CCITTFaxDecode", Filter::Ccitt},
    {"DCTDecode", Filter::Dct},
    {"JPXDecode", Filter::Jpx},
    {"JBIG2Decode", Filter::Jbig2},
    {"BrotliDecode", Filter::Brotli},
}};

// The inline-image abbreviations of ISO 32000-1, matched in this exact case only.
constexpr std::array<FilterName, 7> kAbbreviations{{
    {"Fl", Filter::Flate},
    {"LZW", Filter::Lzw},
    {"A85", Filter::Ascii85},
    {"AHx", Filter::AsciiHex},
    {"RL", Filter::RunLength},
    {"CCF", Filter::Ccitt},
    {"DCT", Filter::Dct},
}};

// Written out so that the result does not depend on the locale; bytes outside A to Z come back
// unchanged.
char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

// Exact names are tried first and case is ignored only for full names: "flatedecode" gives Flate
// and "Fl" gives Flate, but "fl" gives nothing.
std::optional<Filter> resolve(std::string_view name) {
    for (const auto& f : kFullNames)
        if (f.name == name) return f.filter;
    for (const auto& f : kAbbreviations)
        if (f.name == name) return f.filter;
    for (const auto& f : kFullNames)
        if (equal_ignoring_ascii_case(f.name, name)) return f.filter;
    return std::nullopt;
}

// `want`: how many bytes of output the caller reads; only FlateDecode stops early.
std::unique_ptr<StreamDecoder> make_decoder(Filter f, uint64_t want) {
    switch (f) {
    // Every expanding decoder takes the cap as it stands now, so a changed environment applies to
    // the next decode.
    case Filter::Flate: return std::make_unique<FlateDecoder>(max_decompress_bytes(), want);
    case Filter::Lzw: return std::make_unique<LzwDecoder>(max_decompress_bytes());
    case Filter::Ascii85: return std::make_unique<Ascii85Decoder>(max_decompress_bytes());
    case Filter::AsciiHex: return std::make_unique<AsciiHexDecoder>(max_decompress_bytes());
    case Filter::RunLength: return std::make_unique<RunLengthDecoder>(max_decompress_bytes());
    case Filter::Brotli: return std::make_unique<BrotliDecoder>(max_decompress_bytes());
    // These four take no cap from here.
    case Filter::Ccitt: return std::make_unique<CcittFaxDecoder>();
    case Filter::Dct: return std::make_unique<DctDecoder>();
    case Filter::Jpx: return std::make_unique<JpxDecoder>();
    case Filter::Jbig2: return std::make_unique<Jbig2Decoder>();
    }
    // Reached only for a value without a case above; decoder_wanting turns the null into an error.
    return nullptr;
}

// The predictor fields of one /DecodeParms dictionary; only Integer values count.
DecodeParams params_from_dict(const Dictionary& d) {
    // An absent or non-integer entry leaves the default in place, so a dictionary with only
    // Predictor 12 and Columns 5 gives 12, 5, 1 and 8.
    DecodeParams p;
    if (auto v = d.get_integer("Predictor")) p.Predictor = *v;
    if (auto v = d.get_integer("Columns")) p.Columns = *v;
    if (auto v = d.get_integer("Colors")) p.Colors = *v;
    if (auto v = d.get_integer("BitsPerComponent")) p.BitsPerComponent = *v;
    return p;
}

Result<std::unique_ptr<StreamDecoder>> decoder_wanting(std::string_view name, uint64_t want) {
    if (auto f = resolve(name))
        if (auto d = make_decoder(*f, want)) return d;
    return fail(PdfError::unsupported_filter(std::string(name)));
}

} // namespace

std::optional<DecodeParams> DecodeParams::from_object(const Object* value) {
    // No parameters and a Predictor of 1 have the same effect in decode_filter_chain: the
    // predictor step is left out.
    if (!value) return std::nullopt;
    if (value->is_dictionary()) return params_from_dict(*value->as_dict());
    if (const Array* arr = value->as_array()) {
        // One set of parameters serves the whole chain, wherever it stands in the array.
        for (const Object& e : *arr)
            if (e.is_dictionary() || e.is_stream()) return params_from_dict(*e.as_dict());
    }
    return std::nullopt;
}

Result<std::unique_ptr<StreamDecoder>> decoder_for_filter(std::string_view name) {
    return decoder_wanting(name, kWholeStream);
}

std::vector<std::string> filter_names(const Object& value) {
    // Array elements that are not names are dropped without an error, and a value of another type
    // gives an empty list, which decode_stream_prefix treats as a stream without filters.
    std::vector<std::string> names;
    if (const std::string* n = value.as_name()) {
        names.push_back(*n);
    } else if (const Array* arr = value.as_array()) {
        for (const Object& e : *arr)
            if (const std::string* en = e.as_name()) names.push_back(*en);
    }
    return names;
}

Result<Bytes> decode_filter_chain(ByteView data, const std::vector<std::string>& filters,
                                  const std::optional<DecodeParams>& params, uint64_t want) {
    const bool predicted = params && params->Predictor != 1;
    Bytes work;
    bool decoded = false; // until the first filter runs, the input itself is the working data
    for (size_t i = 0; i < filters.size(); ++i) {
        // Only the last filter's output is the result, and only without a predictor is its head
        // the result's head.
        const bool last = i + 1 == filters.size() && !predicted;
        auto decoder = decoder_wanting(filters[i], last ? want : kWholeStream);
        if (!decoder) return fail(decoder.error());
        // The decoder reads from `work` while it builds a separate result, so `work` may be
        // replaced only after decode has returned.
        auto out = (*decoder)->decode(decoded ? ByteView(work) : data);
        if (!out) return fail(out.error());
        work = std::move(*out);
        decoded = true;
    }
    if (!decoded) {
        const ByteView head =
            data.first(static_cast<size_t>(std::min<uint64_t>(want, data.size())));
        work.assign(head.begin(), head.end());
    }
    if (predicted) {
        auto out = apply_predictor(work, *params);
        if (!out) return fail(out.error());
        work = std::move(*out);
    }
    // Only a closing Flate is told about `want`, so longer results from other filters or the
    // predictor are trimmed here: 5000 bytes with a `want` of 100 become 100.
    if (work.size() > want) work.resize(static_cast<size_t>(want));
    return work;
}

// "64" and "+64" both give 67108864 bytes. Text with another character in it, such as "64MB",
// "-1", "++5" or " 64", gives the default, while "0" is accepted as a cap of zero.
uint64_t max_decompress_bytes() {
    const char* env = std::getenv("PDF_KILN_MAX_DECOMPRESS_MB");
    if (!env) return kDefaultCap;
    std::string_view text(env);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return kDefaultCap;
    uint64_t mb = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return kDefaultCap;
        // A number too large for 64 bits is treated like malformed text and falls back to the
        // default.
        if (__builtin_mul_overflow(mb, uint64_t{10}, &mb) ||
            __builtin_add_overflow(mb, static_cast<uint64_t>(c - '0'), &mb))
            return kDefaultCap;
    }
    return mb << 20; // very large values wrap, as unsigned shifts do
}

Result<Bytes> BrotliDecoder::decode(ByteView input) const {
    const Libbrotli* const br = libbrotli();
    if (!br) return fail(PdfError::decode(fmt::format("BrotliDecode: {}", kLibbrotliUnavailable)));
    // The smart pointer destroys the decoder state on every way out, including the error returns
    // and the exceptions below.
    std::unique_ptr<BrotliDecoderState, void (*)(BrotliDecoderState*)> state(
        br->BrotliDecoderCreateInstance(nullptr, nullptr, nullptr),
        br->BrotliDecoderDestroyInstance);
    if (!state) throw std::bad_alloc();
    // The 64-bit cap is clamped to what size_t can hold, so a buffer size cannot be truncated
    // where size_t is narrower.
    const size_t limit = static_cast<size_t>(std::min<uint64_t>(cap_, SIZE_MAX));
    Bytes out;
    {
        size_t guess;
        if (__builtin_mul_overflow(input.size(), size_t{4}, &guess)) guess = SIZE_MAX;
        // The first buffer is four times the input, at least 4096 bytes and at most the cap: 1000
        // input bytes start with 4096, and 10000 start with 40000.
        out.resize(std::min(limit, std::max<size_t>(guess, 4096)));
    }
    const uint8_t* next_in = input.data();
    size_t avail_in = input.size();
    size_t produced = 0;
    for (;;) {
        if (produced == out.size()) {
            // The buffer is full at the cap and the decoder has not yet reported the end, so the
            // stream is refused instead of being cut short.
            if (produced >= limit) return fail(output_limit_error("BrotliDecode", cap_));
            size_t grown;
            if (__builtin_mul_overflow(out.size(), size_t{2}, &grown)) grown = SIZE_MAX;
            // The buffer doubles but goes to 64 KiB at least, so 4096 bytes grow to 65536 and then
            // to 131072, with the cap as the last size. The resize may move the data, which is why
            // next_out is worked out again from `produced` on each pass.
            out.resize(std::min(limit, std::max<size_t>(grown, 64 * 1024)));
        }
        uint8_t* next_out = out.data() + produced;
        size_t avail_out = out.size() - produced;
        const BrotliDecoderResult r = br->BrotliDecoderDecompressStream(
            state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
        produced = static_cast<size_t>(next_out - out.data());
        if (r == BROTLI_DECODER_RESULT_SUCCESS) break; // bytes after the stream are ignored
        if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
        // All input was handed over on the first call, so a request for more means the stream is
        // truncated. What was decoded up to then is discarded.
        if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT)
            return fail(PdfError::decode("BrotliDecode: Unexpected end of data"));
        const BrotliDecoderErrorCode code = br->BrotliDecoderGetErrorCode(state.get());
        // Brotli's error codes are negative, so the first constant in each range test is the upper
        // bound. Failed allocations are thrown, as for the failed creation above, so that they are
        // not reported as bad data.
        if (code <= BROTLI_DECODER_ERROR_ALLOC_CONTEXT_MODES &&
            code >= BROTLI_DECODER_ERROR_ALLOC_BLOCK_TYPE_TREES)
            throw std::bad_alloc();
        if (code <= BROTLI_DECODER_ERROR_FORMAT_EXUBERANT_NIBBLE &&
            code >= BROTLI_DECODER_ERROR_FORMAT_BLOCK_SWITCH)
            return fail(PdfError::decode("BrotliDecode: Invalid Data"));
        return fail(
            PdfError::decode(fmt::format("BrotliDecode: {}", br->BrotliDecoderErrorString(code))));
    }
    // A stream that ends exactly at the cap also fails, because the limit is exclusive as in
    // check_decompress_limit: with a cap of 1 MiB, 1048575 bytes pass and 1048576 do not.
    if (produced >= cap_) return fail(output_limit_error("BrotliDecode", cap_));
    out.resize(produced);
    return out;
}

PdfError output_limit_error(std::string_view filter, uint64_t cap) {
    return PdfError::decode(
        fmt::format("{} output reached the {} MB safety limit; stream may be a decompression bomb "
                    "or an unusually large image",
                    filter, cap_in_mb(cap)));
}

// The error is recognised by its text, so the words "MB safety limit" must stay the same here, in
// output_limit_error and in the message of check_decompress_limit. The CCITT size errors are
// worded differently and do not match.
bool is_output_limit_error(const PdfError& error) {
    return error.kind() == PdfErrorKind::Decode &&
           error.message().find("MB safety limit") != std::string::npos;
}

} // namespace pdf_kiln::decoders

namespace pdf_kiln {

Result<Bytes> Object::decode_stream_data(const StreamDecryptor& decrypt, uint32_t number,
                                         uint16_t generation) const {
    return decoders::decode_stream_prefix(*this, decrypt, number, generation,
                                          decoders::kWholeStream);
}

// `number` and `generation` serve only the log messages here; the decryptor receives just the
// bytes.
Result<Bytes> decoders::decode_stream_prefix(const Object& object, const StreamDecryptor& decrypt,
                                             uint32_t number, uint16_t generation, uint64_t want) {
    constexpr std::string_view kTarget = "pdf_kiln::object";
    const Dictionary* dict = nullptr;
    Bytes decrypted;
    ByteView data; // the raw bytes, or the decrypted ones
    // `data` stays empty for a plain dictionary, but its /Filter entry is still read, so named
    // filters run over empty input and their errors are returned.
    if (object.is_dictionary()) {
        log::warn(kTarget, "Dictionary used where Stream expected, treating as empty stream");
        dict = object.as_dict();
    } else if (const Stream* s = object.as_stream()) {
        dict = &s->dict;
        data = *s->data;
        if (decrypt) {
            log::debug(kTarget, "Decrypting stream for object {} {} (length: {} bytes)", number,
                       generation, data.size());
            // Decryption comes before the filters because PDF encryption is applied to the already
            // encoded bytes.
            auto plain = decrypt(data);
            if (!plain) {
                log::error(kTarget, "Decryption failed for object {} {}: {}", number, generation,
                           plain.error().message());
                return fail(plain.error());
            }
            log::debug(kTarget, "Decryption successful: {} bytes", plain->size());
            decrypted = std::move(*plain);
            // The view must be set after the move, and `decrypted` has to outlive it, since the
            // filter chain reads through `data`.
            data = decrypted;
        }
    } else {
        return fail(object.type_error(ObjectKind::Stream));
    }

    // /Filter and /DecodeParms are taken as they stand: a reference is not followed.
    const Object* filter = dict->get("Filter");
    const std::vector<std::string> names =
        filter ? decoders::filter_names(*filter) : std::vector<std::string>{};
    // Without a filter name the parameters are not looked at, so no predictor runs either.
    if (names.empty()) {
        const size_t head = static_cast<size_t>(std::min<uint64_t>(want, data.size()));
        // Equal pointers mean the view covers the decrypted buffer, which can be shortened and
        // returned without a copy. Undecrypted bytes belong to the stream object and have to be
        // copied.
        if (data.data() == decrypted.data()) {
            decrypted.resize(head);
            return decrypted;
        }
        return Bytes(data.begin(), data.begin() + static_cast<ptrdiff_t>(head));
    }
    return decoders::decode_filter_chain(
        data, names, decoders::DecodeParams::from_object(dict->get("DecodeParms")), want);
}

} // namespace pdf_kiln
