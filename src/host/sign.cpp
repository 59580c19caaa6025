/*
 * Signs a PDF by appending a revision that holds the signature, either from stream to stream or on
 * bytes held in memory. The handler picks the credentials, then the path. The streamed path passes
 * over the source twice: it plans the revision, fixes every offset, digests the source with the
 * new bytes around the /Contents value, builds the container, and then copies the source and
 * writes the revision. This works because the dictionary keeps its length from the moment its size
 * is used for the offsets, while placeholders give way to real values. All passes share one reader
 * and so seek before they read.
 */
#include "host/sign.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "crypto/provider.hpp"
#include "document/document.hpp"
#include "host/dispatch.hpp"
#include "signatures/container.hpp"
#include "signatures/revision.hpp"
#include "signatures/sign_bytes.hpp"
#include "source.hpp"

namespace pdf_kiln::host {

namespace sig = signatures;

namespace {

constexpr size_t kChunk = 65536;
// How much of the source's end is searched for startxref.
constexpr size_t kTail = 4096;
// Four numbers of ten digits, 43 characters with the spaces. The offsets are computed from the
// dictionary's size before the real numbers go in, so filling them must not change its length.
constexpr std::string_view kRangePlaceholder = "0000000000 0000000000 0000000000 0000000000";
// Ends with the '<' of the value, which lets the signing code derive the value's offset from the
// key's.
constexpr std::string_view kContentsKey = "/Contents <";

// The first `length` bytes of a stream, seen as the whole stream: the document reader and the
// signing code agree on where the source ends whatever follows it in the stream.
class BoundedReader final : public ReadSeek {
public:
    BoundedReader(ReadSeek& inner, uint64_t length) : inner_(inner), length_(length) {}

    // Reports the end of the stream at length_, even if the inner stream goes on. With a length of
    // 100 and the position at 90, a 64-byte buffer gets at most 10 bytes. The position moves by
    // what was really read, as the inner stream may return less.
    std::expected<size_t, IoError> read(std::span<uint8_t> buf) override {
        if (pos_ >= length_) return 0;
        const auto room = static_cast<size_t>(std::min<uint64_t>(buf.size(), length_ - pos_));
        auto n = inner_.read(buf.first(room));
        if (n) pos_ += *n;
        return n;
    }
    // Offsets from the end count from length_, not from the inner stream's end: with a length of
    // 100, End with -10 lands on 90. A result that overflows or falls below 0 is refused. A target
    // past length_ is passed on, and a read there returns 0 bytes.
    std::expected<uint64_t, IoError> seek(SeekPos pos) override {
        int64_t base = 0;
        uint64_t target = pos.start;
        if (pos.from != SeekFrom::Start) {
            base = static_cast<int64_t>(pos.from == SeekFrom::End ? length_ : pos_);
            if (__builtin_add_overflow(base, pos.delta, &base) || base < 0)
                return std::unexpected(IoError{IoErrorKind::InvalidInput, "invalid seek"});
            target = static_cast<uint64_t>(base);
        }
        auto moved = inner_.seek(SeekPos::at(target));
        if (!moved) return moved;
        // Updated only after the inner seek succeeded, so a failed seek leaves the recorded
        // position as it was.
        pos_ = target;
        return target;
    }

private:
    // Borrowed, not owned: the wrapped stream has to outlive this reader.
    ReadSeek& inner_;
    uint64_t length_;
    uint64_t pos_ = 0;
};

Status seek_to(ReadSeek& reader, uint64_t at) {
    if (auto s = reader.seek(SeekPos::at(at)); !s) return fail(PdfError::io(s.error()));
    return {};
}

// Repeats short reads until the span is full. A read of 0 bytes before that is an error, so
// callers never work on a partly filled buffer; an empty span succeeds without reading.
Status read_exact(ReadSeek& reader, std::span<uint8_t> out) {
    while (!out.empty()) {
        auto n = reader.read(out);
        if (!n) return fail(PdfError::io(n.error()));
        if (*n == 0)
            return fail(
                PdfError::io(IoError{IoErrorKind::UnexpectedEof, "failed to fill whole buffer"}));
        out = out.subspan(*n);
    }
    return {};
}

Status write_all(WriteSeek& writer, std::string_view text) {
    auto w = writer.write_all(as_bytes(text));
    if (!w) return fail(PdfError::io(w.error()));
    return {};
}

// Reads the source's bytes from the start in chunks and hands each to `use`.
template <class F> Status for_each_chunk(ReadSeek& reader, uint64_t length, F&& use) {
    // Starting from 0 each time is what lets the digest pass and the copy pass use the same
    // reader.
    if (auto s = seek_to(reader, 0); !s) return s;
    // The buffer is no larger than a short source needs, and at least one byte. A source of 150000
    // bytes is handed over as 65536, 65536 and 18928.
    Bytes chunk(static_cast<size_t>(std::min<uint64_t>(kChunk, std::max<uint64_t>(length, 1))));
    for (uint64_t done = 0; done < length;) {
        const auto n = static_cast<size_t>(std::min<uint64_t>(chunk.size(), length - done));
        const std::span<uint8_t> part(chunk.data(), n);
        if (auto s = read_exact(reader, part); !s) return s;
        // The view is valid during the call only, as the next round overwrites the buffer. An
        // error from the callback ends the pass.
        if (auto s = use(ByteView(part)); !s) return s;
        done += n;
    }
    return {};
}

} // namespace

std::string hex_lower(ByteView bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const uint8_t b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

// Must be called once per signature: the text includes the signing time, so a second call could
// give other bytes than those digested.
std::string build_streamed_sig_dict(const sig::SigningConfig& config, uint32_t number,
                                    const sig::SigningCredentials& credentials) {
    std::string d = fmt::format("{} 0 obj\n<< /Type /Sig\n/Filter /Adobe.PPKLite\n/SubFilter "
                                "/adbe.pkcs7.detached\n/ByteRange [{}]\n/Contents <",
                                number, kRangePlaceholder);
    // placeholder_len counts the angle brackets too: 10 gives '<', eight zeros and '>'. The caller
    // has to rule out values below 2, for which the subtraction makes no sense.
    d.append(static_cast<size_t>(config.placeholder_len - 2), '0');
    d += ">\n";
    // Every text goes in as a hexadecimal string: no byte of it can end the string early.
    if (auto name = sig::subject_common_name(credentials.certificate))
        d += fmt::format("/Name {}\n", sig::encode_hex_text_string(*name));
    if (config.reason)
        d += fmt::format("/Reason {}\n", sig::encode_hex_text_string(*config.reason));
    if (config.location)
        d += fmt::format("/Location {}\n", sig::encode_hex_text_string(*config.location));
    d += fmt::format("/M ({})\n>>\nendobj\n", sig::format_signing_time());
    return d;
}

Status sign_streamed(ReadSeek& reader, WriteSeek& writer, uint64_t n,
                     const sig::SigningConfig& config, const sig::SigningCredentials& credentials) {
    // Previous cross-reference offset, from the last bytes of the source.
    const size_t t = static_cast<size_t>(std::min<uint64_t>(n, kTail));
    Bytes tail(t);
    // t is never more than n, so the subtraction cannot wrap: a source of 1000 bytes is read whole
    // from offset 0.
    if (auto s = seek_to(reader, n - t); !s) return s;
    if (auto s = read_exact(reader, tail); !s) return s;
    const auto prev = sig::find_startxref_in_tail(tail);
    if (!prev) return fail(PdfError::invalid_pdf("cannot find startxref"));

    // Catalog, form, numbers and trailer entries from the source read as a document.
    sig::RevisionPlan plan;
    {
        // The document lives in this block only; the plan is moved out, and the document is gone
        // before the reader is used directly again. The bound makes it end at n, the same place
        // from which the new offsets are counted.
        auto doc =
            PdfDocument::open(PdfSource::host_stream(std::make_unique<BoundedReader>(reader, n)));
        if (!doc) return fail(doc.error());
        auto planned = sig::plan_signed_revision(**doc, "cannot find /Root ref");
        if (!planned) return fail(planned.error());
        plan = std::move(*planned);
    }

    // Checked before the dictionary is built, because the builder subtracts 2 from this length and
    // allocates that many digits. The upper limit is 67108864 bytes.
    if (config.placeholder_len < 2 || config.placeholder_len > (uint64_t{1} << 26))
        return fail(PdfError::invalid_pdf("cannot find /Contents offset"));
    std::string dict = build_streamed_sig_dict(config, plan.next_number, credentials);
    // /Contents is written ahead of /Name, /Reason and /Location, so the first match is the real
    // key.
    const size_t key_at = dict.find(kContentsKey);
    if (dict.size() <= 10 || key_at == std::string::npos)
        return fail(PdfError::invalid_pdf("cannot find /Contents offset"));
    const size_t lt = key_at + kContentsKey.size() - 1; // the '<' of the value
    // One past the closing '>': with the '<' at 200 and a placeholder of 10, the value fills 200
    // to 209 and this is 210.
    const size_t gt_end = lt + static_cast<size_t>(config.placeholder_len);

    // Takes the dictionary's size, not its text, so it can be built while the placeholders still
    // stand, as long as the size stays the same.
    const sig::RevisionTail rest = sig::build_revision_tail(plan, *prev, n, dict.size(), true);
    const uint64_t total = n + dict.size() + rest.size();
    if (total >= sig::kMaxSignedFileSize)
        return fail(PdfError::invalid_pdf(fmt::format(
            "the signed file would be {} bytes; /ByteRange can describe files below {} bytes",
            total, sig::kMaxSignedFileSize)));
    // Two stretches, before and after the /Contents value. With n = 1000, lt = 200, a placeholder
    // of 10 and a total of 1500 they are 0 for 1200 bytes and 1210 for 290, which leaves out
    // exactly the 10 bytes of the value.
    const sig::ByteRange range{0, n + lt, n + gt_end, total - (n + gt_end)};
    // Has to happen before the digest, which covers the /ByteRange numbers as well.
    if (auto filled = sig::fill_byte_range(dict, range); !filled) return filled;

    // These views point into dict and rest, so neither may be changed from here to the last write.
    const std::string_view before(dict.data(), lt);
    const std::string_view after = std::string_view(dict).substr(gt_end);
    const std::string_view pieces[] = {rest.field, rest.catalog, rest.xref, rest.trailer, rest.end};

    // The digest of every output byte but the /Contents value, reading the source once.
    auto hasher = crypto::active_crypto_provider()->hasher(crypto::HashAlgorithm::Sha256);
    if (!hasher) return fail(PdfError::invalid_pdf(hasher.error().message()));
    crypto::HashState& h = **hasher;
    if (auto s = for_each_chunk(reader, n,
                                [&](ByteView part) -> Status {
                                    h.update(part);
                                    return {};
                                });
        !s)
        return s;
    // The order must match the writes at the end: source, before, after, pieces. The value between
    // before and after is skipped together with its angle brackets, as it cannot contain its own
    // digest.
    h.update(as_bytes(before));
    h.update(as_bytes(after));
    for (std::string_view piece : pieces) h.update(as_bytes(piece));
    const Bytes digest = h.finalize();

    auto container = sig::build_signed_data_from_digest(credentials, digest);
    if (!container) return fail(container.error());
    // Room in hexadecimal digits, two for each byte of the container.
    const uint64_t room = config.placeholder_len - 2;
    if (container->size() * 2 > room)
        return fail(PdfError::invalid_pdf(fmt::format(
            "signature container of {} bytes does not fit the {} bytes of room in /Contents",
            container->size(), room / 2)));
    std::string contents = "<" + hex_lower(*container);
    // Pads with zeros to the placeholder's full length, so the bytes behind it stay at the offsets
    // already digested. With 8 digits of room, the container A1 B2 C3 becomes <a1b2c300>.
    contents.append(static_cast<size_t>(room) - container->size() * 2, '0');
    contents += '>';

    // Output: the source unchanged, then the revision.
    if (auto s = for_each_chunk(reader, n,
                                [&](ByteView part) -> Status {
                                    auto w = writer.write_all(part);
                                    if (!w) return fail(PdfError::io(w.error()));
                                    return {};
                                });
        !s)
        return s;
    // The container takes the placeholder's place here; dict itself still holds the zeros.
    for (std::string_view piece : {before, std::string_view(contents), after})
        if (auto s = write_all(writer, piece); !s) return s;
    for (std::string_view piece : pieces)
        if (auto s = write_all(writer, piece); !s) return s;
    return {};
}

std::vector<uint8_t> handle_sign(HandlerContext& ctx) {
    // Taken out of the job's lists, released whatever the outcome.
    std::unique_ptr<ReadSeek> reader = take_reader(ctx);
    std::unique_ptr<WriteSeek> writer = take_writer(ctx);
    const FieldReader args = ctx.request.reader();

    const auto store = args.get_bytes("certificate");
    const auto password = args.get_str("certificatePassword");
    const auto cert_pem = args.get_str("certPem");
    const auto key_pem = args.get_str("keyPem");
    // Only a starting value: the branches below either replace it or return.
    Result<sig::SigningCredentials> credentials = fail(PdfError::invalid_pdf(""));
    // A key store with its password wins over PEM texts when both are sent; a store without a
    // password falls through to the PEM pair.
    if (store && password)
        credentials = sig::SigningCredentials::from_pkcs12(*store, *password);
    else if (cert_pem && key_pem)
        credentials = sig::SigningCredentials::from_pem(*cert_pem, *key_pem);
    else
        return encode_error_response(
            "sign: missing credentials (certificate+password or certPem+keyPem)");
    if (!credentials)
        return encode_error_response(
            fmt::format("sign: invalid credentials: {}", credentials.error().message()));

    sig::SigningConfig config;
    // The in-memory path needs the credentials inside the configuration, since its producer is
    // handed nothing else; the streamed path gets them as an argument too.
    config.credentials = *credentials;
    // Texts the request leaves out stay unset, and the streamed dictionary then has no such entry.
    if (auto reason = args.get_str("reason")) config.reason = std::string(*reason);
    if (auto location = args.get_str("location")) config.location = std::string(*location);

    // Streaming needs both ends; with just one of them the request is treated as an in-memory one.
    if (reader && writer) {
        // Without it the end of the source, where its cross-reference data is found, is unknown;
        // say so rather than that the source has no startxref.
        const std::optional<int64_t> length = args.get_i64("sourceLength");
        if (!length)
            return encode_error_response(
                "sign: missing sourceLength (the byte length of the source stream)");
        // A negative length counts as 0 and does not wrap to a huge unsigned value.
        auto s =
            sign_streamed(*reader, *writer, static_cast<uint64_t>(std::max<int64_t>(*length, 0)),
                          config, *credentials);
        // The last buffered bytes reach the host now, so a failure to deliver them is answered
        // as a failure rather than after a success.
        if (s) {
            if (auto flushed = writer->flush(); !flushed) s = fail(PdfError::io(flushed.error()));
        }
        if (!s) return encode_error_response(s.error().message());
        ResponseWriter w;
        w.put_bool("signed", true);
        return std::move(w).finish();
    }
    if (!ctx.inline_input) return encode_error_response("sign: no source provided");
    // Called with the bytes the signature covers, whereas the streamed path hands over a finished
    // digest.
    const sig::SignatureProducer producer = [](const sig::SigningConfig& c, ByteView covered) {
        return sig::build_signed_data(c, covered);
    };
    auto signed_file = sig::sign_bytes(*ctx.inline_input, config, producer);
    if (!signed_file) return encode_error_response(signed_file.error().message());
    ResponseWriter w;
    w.put_bytes("data", signed_file->file);
    return std::move(w).finish();
}

} // namespace pdf_kiln::host
