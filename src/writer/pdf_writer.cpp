#include "writer/pdf_writer.hpp"

#include <algorithm>
#include <ctime>
#include <stdexcept>

#include "writer/content_stream.hpp"
#include "writer/font_pdf_objects.hpp"
#include "writer/object_serializer.hpp"

namespace pdf_kiln::writer {

namespace {

constexpr uint8_t kBinaryMarker[] = {'%', 0xE2, 0xE3, 0xCF, 0xD3, '\n'};

Object text_string(std::string_view text) {
    return Object::string(encode_pdf_text_string(text));
}

// [0 0 width height] as reals.
Object media_box(float width, float height) {
    return Object::array(
        Array{Object::real(0), Object::real(0), Object::real(width), Object::real(height)});
}

// Writes objects to the sink one by one, remembering where each starts.
class Emitter {
public:
    explicit Emitter(OutputSink& sink) : sink_(sink) {}

    // A sink that cannot say where it is gives offset 0; the write goes on.
    uint64_t position() { return sink_.position().value_or(0); }

    Status write(ByteView bytes) {
        if (auto ok = sink_.write_all(bytes); !ok) return fail(PdfError::io(ok.error()));
        return {};
    }

    Status object(uint32_t number, const Object& value) {
        auto bytes = serializer_.serialize_indirect_object_plain(number, 0, value);
        if (!bytes) return fail(bytes.error());
        offsets_.emplace_back(number, position());
        return write(*bytes);
    }

    // An object stored in the writer's table under its number.
    Status stored(PdfWriter& writer, uint32_t number) {
        const auto it = writer.objects.find(number);
        if (it == writer.objects.end())
            throw std::logic_error(fmt::format("object {} was numbered but never built", number));
        return object(number, it->second);
    }

    // "xref", one subsection from 0, the free head and one 20-byte entry per object.
    Status xref(uint32_t size) {
        std::sort(offsets_.begin(), offsets_.end());
        if (offsets_.size() + 1 != size)
            throw std::logic_error(
                fmt::format("{} objects written under {} numbers", offsets_.size(), size - 1));
        std::string text = fmt::format("xref\n0 {}\n0000000000 65535 f \n", size);
        text.reserve(text.size() + offsets_.size() * 20);
        for (const auto& [number, offset] : offsets_)
            fmt::format_to(std::back_inserter(text), "{:010} 00000 n \n", offset);
        return write(as_bytes(text));
    }

    const ObjectSerializer& serializer() const { return serializer_; }

private:
    OutputSink& sink_;
    ObjectSerializer serializer_;
    std::vector<std::pair<uint32_t, uint64_t>> offsets_;
};

// The page's content stream object: its operations serialised, compressed when asked (a
// failed compression leaves them plain).
Result<Object> content_stream(const WriterPage& page, const GlyphRemaps& remaps,
                              ZlibCompressor* compressor) {
    auto bytes = serialize_content_ops(page.ops, remaps);
    if (!bytes) return fail(bytes.error());
    Dictionary dict;
    if (compressor) {
        if (auto packed = compressor->compress(*bytes)) {
            *bytes = std::move(*packed);
            dict.insert("Filter", Object::name("FlateDecode"));
        }
    }
    dict.insert("Length", Object::integer(static_cast<int64_t>(bytes->size())));
    return Object::stream(std::move(dict), std::move(*bytes));
}

Object page_dict(const WriterPage& page, ObjectRef tree, uint32_t contents,
                 const Dictionary& font_resources) {
    Object resources = dict_from_entries({{"Font", Object::dictionary(font_resources)}});
    return dict_from_entries({
        {"Type", Object::name("Page")},
        {"Parent", Object::reference(tree)},
        {"MediaBox", media_box(page.width, page.height)},
        {"Contents", Object::reference(contents, 0)},
        {"Resources", std::move(resources)},
    });
}

Object catalog_dict(const WriterConfig& config, uint32_t tree) {
    DictEntries entries = {{"Type", Object::name("Catalog")},
                           {"Pages", Object::reference(tree, 0)}};
    if (config.open_action_js)
        entries.emplace_back("OpenAction",
                             dict_from_entries({{"Type", name_from_bytes(as_bytes("Action"))},
                                                {"S", name_from_bytes(as_bytes("JavaScript"))},
                                                {"JS", text_string(*config.open_action_js)}}));
    return dict_from_entries(std::move(entries));
}

Object info_dict(const WriterConfig& config) {
    DictEntries entries;
    if (config.title) entries.emplace_back("Title", text_string(*config.title));
    if (config.author) entries.emplace_back("Author", text_string(*config.author));
    if (config.subject) entries.emplace_back("Subject", text_string(*config.subject));
    if (config.creator) entries.emplace_back("Creator", text_string(*config.creator));
    return dict_from_entries(std::move(entries));
}

} // namespace

Status write_document(PdfWriter writer, OutputSink& sink) {
    Emitter out(sink);

    // 1. Header: the version line and a comment of four bytes above 127 that marks the file
    // as binary.
    if (auto ok = sink.write_fmt("%PDF-{}\n", writer.config.version); !ok)
        return fail(PdfError::io(ok.error()));
    if (auto ok = out.write(kBinaryMarker); !ok) return ok;

    // 2-3. Standard and embedded fonts.
    auto fonts = run_font_step(writer);
    if (!fonts) return fail(fonts.error());

    // 4-5. Catalog, page tree, then a page dictionary and its content stream per page.
    const uint32_t catalog = writer.take_numbers(2);
    const ObjectRef tree{catalog + 1, 0};
    std::vector<uint32_t> page_numbers;
    page_numbers.reserve(writer.pages.size());
    for (size_t i = 0; i < writer.pages.size(); ++i) page_numbers.push_back(writer.take_numbers(2));

    // 6-7. Annotation and form-field numbers: the pages carry neither yet.

    // 8. Images. Image XObjects are not written yet; refuse rather than write pages whose
    // content draws XObjects the file lacks.
    for (const WriterPage& page : writer.pages)
        if (!page.images.empty())
            return fail(PdfError::unsupported("images on writer pages cannot be written yet"));

    // 9. Pages.
    std::optional<ZlibCompressor> compressor;
    if (writer.config.compress) compressor.emplace();
    std::vector<std::pair<uint32_t, Object>> page_objects;
    page_objects.reserve(2 * writer.pages.size());
    Array kids;
    kids.reserve(writer.pages.size());
    for (size_t i = 0; i < writer.pages.size(); ++i) {
        WriterPage& page = writer.pages[i];
        const uint32_t number = page_numbers[i];
        auto content =
            content_stream(page, fonts->glyph_remaps, compressor ? &*compressor : nullptr);
        if (!content) return fail(content.error());
        // The writer is ours to consume: the operations are done with once serialised, and
        // their memory serves the content streams that follow.
        std::vector<ContentOp>().swap(page.ops);
        page_objects.emplace_back(number, page_dict(page, tree, number + 1, fonts->font_resources));
        page_objects.emplace_back(number + 1, std::move(*content));
        kids.push_back(Object::reference(number, 0));
    }
    const auto page_count = static_cast<int64_t>(kids.size());
    const Object page_tree = dict_from_entries({{"Type", Object::name("Pages")},
                                                {"Kids", Object::array(std::move(kids))},
                                                {"Count", Object::integer(page_count)}});

    // 10-13. The interactive form, outline and page labels have no source on the writer yet;
    // tagged output (structure tree, XMP packet) is not written yet.
    if (writer.config.tagged)
        return fail(PdfError::unsupported("tagged output cannot be written yet"));

    // 14-15. Catalog and Info.
    const Object catalog_obj = catalog_dict(writer.config, tree.id);
    const uint32_t info = writer.take_numbers(1);
    const Object info_obj = info_dict(writer.config);

    // 16. Emission.
    if (auto ok = out.object(catalog, catalog_obj); !ok) return ok;
    if (auto ok = out.object(tree.id, page_tree); !ok) return ok;
    // The standard fonts in the order they were numbered.
    std::vector<uint32_t> standard;
    standard.reserve(writer.standard_fonts.size());
    for (const auto& [name, ref] : writer.standard_fonts) standard.push_back(ref.id);
    std::sort(standard.begin(), standard.end());
    for (const uint32_t number : standard)
        if (auto ok = out.stored(writer, number); !ok) return ok;
    for (const uint32_t number : fonts->embedded_numbers)
        if (auto ok = out.stored(writer, number); !ok) return ok;
    for (const auto& [number, object] : page_objects)
        if (auto ok = out.object(number, object); !ok) return ok;
    if (auto ok = out.object(info, info_obj); !ok) return ok;

    // 17. Cross-reference table.
    const uint64_t xref_at = out.position();
    if (auto ok = out.xref(writer.next_object_number); !ok) return ok;

    // 18. Trailer; the file ends with "%%EOF" and no line feed.
    const Object trailer = dict_from_entries({{"Size", Object::integer(writer.next_object_number)},
                                              {"Root", Object::reference(catalog, 0)},
                                              {"Info", Object::reference(info, 0)}});
    auto trailer_bytes = out.serializer().serialize_to_bytes(trailer);
    if (!trailer_bytes) return fail(trailer_bytes.error());
    std::string tail = "trailer\n";
    tail.append(as_text(*trailer_bytes));
    tail += fmt::format("\nstartxref\n{}\n%%EOF", xref_at);
    return out.write(as_bytes(tail));
}

HeaderFooterValues collect_header_footer_values(uint64_t page_number, uint64_t page_count) {
    HeaderFooterValues v;
    v.page_number = page_number;
    v.page_count = page_count;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (!localtime_r(&now, &local)) return v;
    char buf[64];
    if (const size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d", &local)) v.date.assign(buf, n);
    if (const size_t n = std::strftime(buf, sizeof buf, "%H:%M", &local)) v.time.assign(buf, n);
    return v;
}

} // namespace pdf_kiln::writer
