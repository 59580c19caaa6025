/*
 * Turns a filled PdfWriter, or a list of images with one page for each, into the bytes of a PDF
 * file with a plain cross-reference table. The main routine numbers and builds the objects in
 * memory, then emits them through a helper that notes the offset of each, from which the table is
 * made. Numbers come from one counter in the writer, and each number taken has to be emitted
 * exactly once before the table. The other entry points choose the sink or prepare the pages and
 * then run the same routine.
 */
#include "writer/pdf_writer.hpp"

#include <algorithm>
#include <ctime>
#include <stdexcept>

#include "util/utf8.hpp"
#include "writer/content_stream.hpp"
#include "writer/field_text_ops.hpp"
#include "writer/font_pdf_objects.hpp"
#include "writer/object_serializer.hpp"
#include "writer/xmp_packet.hpp"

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

    // Turns the sink's IoError into a PdfError, so that the callers pass on one kind of error.
    Status write(ByteView bytes) {
        if (auto ok = sink_.write_all(bytes); !ok) return fail(PdfError::io(ok.error()));
        return {};
    }

    // Serialising comes first, so a failure there leaves neither bytes nor an offset behind. The
    // position is read just before the write and so points at the object's first byte: after a
    // 9-byte version line and the 6-byte marker, the first object of a fresh sink is at 15.
    Status object(uint32_t number, const Object& value) {
        auto bytes = serializer_.serialize_indirect_object_plain(number, 0, value);
        if (!bytes) return fail(bytes.error());
        offsets_.emplace_back(number, position());
        return write(*bytes);
    }

    // An object stored in the writer's table under its number.
    Status stored(PdfWriter& writer, uint32_t number) {
        // A missing number means that a step took it and stored nothing. That is a mistake in the
        // code, not bad input, so it throws instead of returning a Status.
        const auto it = writer.objects.find(number);
        if (it == writer.objects.end())
            throw std::logic_error(fmt::format("object {} was numbered but never built", number));
        return object(number, it->second);
    }

    // "xref", one subsection from 0, the free head and one 20-byte entry per object.
    Status xref(uint32_t size) {
        // Objects are emitted in an order other than that of their numbers, but a table entry
        // carries no number: its place in the list is its number. Hence the sort.
        std::sort(offsets_.begin(), offsets_.end());
        // `size` is one more than the highest number, as 0 belongs to the free head: objects 1 to
        // 12 give size 13 and need 12 offsets. One number taken but not emitted would shift the
        // entries after it, so the mismatch throws.
        if (offsets_.size() + 1 != size)
            throw std::logic_error(
                fmt::format("{} objects written under {} numbers", offsets_.size(), size - 1));
        // Readers find an entry by multiplying its number by 20, so the width is fixed: ten
        // digits, a space, five digits, a space, the letter, a space and a line feed. Offset 15
        // becomes "0000000015 00000 n " and the line feed.
        std::string text = fmt::format("xref\n0 {}\n0000000000 65535 f \n", size);
        text.reserve(text.size() + offsets_.size() * 20);
        for (const auto& [number, offset] : offsets_)
            fmt::format_to(std::back_inserter(text), "{:010} 00000 n \n", offset);
        return write(as_bytes(text));
    }

    const ObjectSerializer& serializer() const { return serializer_; }

private:
    // Held by reference, so the sink has to outlive the emitter.
    OutputSink& sink_;
    ObjectSerializer serializer_;
    // The number comes first in the pair, so the default comparison sorts by object number.
    std::vector<std::pair<uint32_t, uint64_t>> offsets_;
};

// The page's content stream object: its operations serialised, compressed when asked (a
// failed compression leaves them plain).
Result<Object> content_stream(const WriterPage& page, const GlyphRemaps& remaps,
                              ZlibCompressor* compressor) {
    // The operations still hold the glyph ids from before the fonts were embedded; `remaps`
    // translates them, so the font step has to be done by now.
    auto bytes = serialize_content_ops(page.ops, remaps);
    if (!bytes) return fail(bytes.error());
    Dictionary dict;
    if (compressor) {
        // /Filter is added only when compression worked, so the dictionary agrees with the bytes
        // in either case.
        if (auto packed = compressor->compress(*bytes)) {
            *bytes = std::move(*packed);
            dict.insert("Filter", Object::name("FlateDecode"));
        }
    }
    // Taken after the possible swap, because /Length counts the bytes as stored, compressed or
    // not.
    dict.insert("Length", Object::integer(static_cast<int64_t>(bytes->size())));
    return Object::stream(std::move(dict), std::move(*bytes));
}

Object action_js(std::string_view script) {
    return dict_from_entries({{"Type", name_from_bytes(as_bytes("Action"))},
                              {"S", name_from_bytes(as_bytes("JavaScript"))},
                              {"JS", text_string(script)}});
}

Object references(const std::vector<ObjectRef>& refs) {
    Array a;
    a.reserve(refs.size());
    for (const ObjectRef& r : refs) a.push_back(Object::reference(r));
    return Object::array(std::move(a));
}

// The page dictionary: resources direct (every font on every page, the page's images), the
// annotations and widgets, and the page's own entries.
Object page_dict(const WriterPage& page, size_t index, ObjectRef tree, uint32_t contents,
                 const Dictionary& font_resources, const std::vector<ImageObjectIds>& images,
                 const std::vector<ObjectRef>& annots, bool tagged) {
    // Every page gets the full font list, so its operations can name any font without the page
    // tracking which ones it uses.
    DictEntries resources = {{"Font", Object::dictionary(font_resources)}};
    if (!page.images.empty()) {
        DictEntries xobjects;
        // Names and object numbers are paired by position, so image_ids has to keep the order of
        // page.images. The loop stops at the shorter list.
        for (size_t k = 0; k < page.images.size() && k < images.size(); ++k)
            xobjects.emplace_back(page.images[k].name, Object::reference(images[k].image_id, 0));
        resources.emplace_back("XObject", dict_from_entries(std::move(xobjects)));
    }
    DictEntries e = {
        {"Type", Object::name("Page")},
        {"Parent", Object::reference(tree)},
        {"MediaBox", media_box(page.width, page.height)},
        {"Contents", Object::reference(contents, 0)},
        {"Resources", dict_from_entries(std::move(resources))},
    };
    if (!annots.empty()) e.emplace_back("Annots", references(annots));
    // The tab order is a single character that becomes a name: S gives /Tabs /S.
    if (page.tab_order) {
        std::string tab;
        util::append_utf8(tab, *page.tab_order);
        e.emplace_back("Tabs", Object::name(std::move(tab)));
    }
    // This is the key under which the structure tree's parent tree lists the page's marked
    // content. The page index serves as key, and struct_pages is filled in the same page order.
    if (tagged) e.emplace_back("StructParents", Object::integer(static_cast<int64_t>(index)));
    // /AA is written only if there is a script for it: /O runs when the page is opened, /C when it
    // is closed.
    if (page.open_js || page.close_js) {
        DictEntries aa;
        if (page.open_js) aa.emplace_back("O", action_js(*page.open_js));
        if (page.close_js) aa.emplace_back("C", action_js(*page.close_js));
        e.emplace_back("AA", dict_from_entries(std::move(aa)));
    }
    return dict_from_entries(std::move(e));
}

// One form field as a single object that is both the field and its widget: the widget's
// entries over the field's, /P the page.
Object merged_field(const WriterFormField& field, ObjectRef page) {
    // Works on copies, so the field's own entries stay as they were. /P is set before the merge
    // and therefore wins over a /P among the field's entries.
    Dictionary merged = field.field_entries;
    Dictionary widget = field.widget_entries;
    widget.insert("P", Object::reference(page));
    for (auto& [key, value] : widget) merged.insert(key, std::move(value));
    return Object::dictionary(std::move(merged));
}

// Object numbers the catalog points to. An empty one leaves its entry out, but in tagged output
// struct_root and metadata have to be set, since catalog_dict reads them without a check.
struct CatalogParts {
    uint32_t tree = 0;
    std::optional<uint32_t> acroform, outlines, page_labels, struct_root, metadata;
};

Object catalog_dict(const WriterConfig& config, const CatalogParts& parts) {
    DictEntries entries = {{"Type", Object::name("Catalog")},
                           {"Pages", Object::reference(parts.tree, 0)}};
    if (parts.acroform) entries.emplace_back("AcroForm", Object::reference(*parts.acroform, 0));
    if (parts.outlines) entries.emplace_back("Outlines", Object::reference(*parts.outlines, 0));
    if (parts.page_labels)
        entries.emplace_back("PageLabels", Object::reference(*parts.page_labels, 0));
    // Only a script the caller set explicitly; nothing from document text becomes one.
    if (config.open_action_js)
        entries.emplace_back("OpenAction", action_js(*config.open_action_js));
    if (config.tagged) {
        entries.emplace_back("MarkInfo", dict_from_entries({{"Marked", Object::boolean(true)}}));
        entries.emplace_back("StructTreeRoot", Object::reference(*parts.struct_root, 0));
        // The XMP packet uses the same fallback language; change both together, or the catalog and
        // the metadata will disagree.
        entries.emplace_back("Lang", text_string(config.lang.value_or("en-US")));
        entries.emplace_back("ViewerPreferences",
                             dict_from_entries({{"DisplayDocTitle", Object::boolean(true)}}));
        entries.emplace_back("Metadata", Object::reference(*parts.metadata, 0));
    }
    return dict_from_entries(std::move(entries));
}

// The trailer refers to this dictionary in every file, so it is written even when it has no
// entries. Custom entries with an empty key are left out, as they would have no name to be found
// by.
Object info_dict(const WriterConfig& config) {
    DictEntries entries;
    if (config.title) entries.emplace_back("Title", text_string(*config.title));
    if (config.author) entries.emplace_back("Author", text_string(*config.author));
    if (config.subject) entries.emplace_back("Subject", text_string(*config.subject));
    if (config.keywords) entries.emplace_back("Keywords", text_string(*config.keywords));
    if (config.creator) entries.emplace_back("Creator", text_string(*config.creator));
    for (const auto& [key, value] : config.custom_info)
        if (!key.empty()) entries.emplace_back(key, text_string(value));
    return dict_from_entries(std::move(entries));
}

// A field's face drawn in embedded fonts, now that their glyphs are renumbered: a form
// XObject whose resources are the fonts its text sets.
Result<Object> pending_face_stream(const WriterFormField::PendingFace& face,
                                   const FontStepResult& fonts) {
    // Uses the same glyph remaps as the page content, which is why a face waits until the fonts
    // are embedded. The result is not compressed and has no /Filter.
    auto content = serialize_content_ops(face.ops, fonts.glyph_remaps);
    if (!content) return fail(content.error());
    // Only fonts the face really sets are listed. A name the font step has no resource for is
    // passed over without an error.
    Dictionary used;
    for (const std::string& name : fonts_set_by(face.ops))
        if (const Object* ref = fonts.font_resources.get(name)) used.insert(name, *ref);
    DictEntries form = {
        {"Type", Object::name("XObject")},
        {"Subtype", Object::name("Form")},
        {"BBox", Object::array({Object::integer(0), Object::integer(0), Object::real(face.width),
                                Object::real(face.height)})},
        {"Resources", dict_from_entries({{"Font", Object::dictionary(std::move(used))}})},
        {"Length", Object::integer(static_cast<int64_t>(content->size()))}};
    // /Length was computed above, before this line moves the content away.
    return Object::stream(std::move(*dict_from_entries(std::move(form)).as_dict_mut()),
                          std::move(*content));
}

using NumberedObjects = std::vector<std::pair<uint32_t, Object>>;

// Stops at the first failure. The list may be in any number order, as the table sorts the offsets
// later.
Status emit_all(Emitter& out, const NumberedObjects& list) {
    for (const auto& [number, object] : list)
        if (auto ok = out.object(number, object); !ok) return ok;
    return {};
}

} // namespace

// Consumes the writer, emptying parts of it along the way. The header goes out before anything is
// built, so even an error in the font step leaves some bytes in the sink.
Status write_document(PdfWriter writer, OutputSink& sink) {
    Emitter out(sink);

    // 1. Header: the version line and a comment of four bytes above 127 that marks the file
    // as binary.
    if (auto ok = sink.write_fmt("%PDF-{}\n", writer.config.version); !ok)
        return fail(PdfError::io(ok.error()));
    if (auto ok = out.write(kBinaryMarker); !ok) return ok;

    // 2-3. Standard and embedded fonts.
    auto fonts = run_font_step(writer);
    // Fonts come first because page content and field faces need the glyph remaps, and each page
    // dictionary needs the font resources.
    if (!fonts) return fail(fonts.error());

    // 4-7. Catalog and page tree, each page and its content stream, then the annotations and
    // the form fields of every page.
    const size_t page_count = writer.pages.size();
    // take_numbers returns the first of a run of numbers: if the catalog gets 5, the page tree is
    // 6.
    const uint32_t catalog = writer.take_numbers(2);
    const ObjectRef tree{catalog + 1, 0};
    std::vector<uint32_t> page_numbers;
    std::vector<ObjectRef> page_refs;
    page_numbers.reserve(page_count);
    page_refs.reserve(page_count);
    // Each page takes two numbers, its dictionary and then its content stream: after tree 6, two
    // pages get 7 and 8, then 9 and 10. All are taken before any page is built, because an
    // annotation may point to a later page.
    for (size_t i = 0; i < page_count; ++i) {
        page_numbers.push_back(writer.take_numbers(2));
        page_refs.push_back(ObjectRef{page_numbers.back(), 0});
    }
    // Annotations of all pages are numbered before the first field. Going on from 11, pages with
    // two and one annotations use 11 to 13, and the first page's first field is 14. Fixed numbers
    // let fields refer to one another before they are built.
    std::vector<uint32_t> annot_first(page_count), field_first(page_count);
    for (size_t i = 0; i < page_count; ++i)
        annot_first[i] =
            writer.take_numbers(static_cast<uint32_t>(writer.pages[i].annotations.size()));
    for (size_t i = 0; i < page_count; ++i)
        field_first[i] =
            writer.take_numbers(static_cast<uint32_t>(writer.pages[i].form_fields.size()));

    // 8. Images, each distinct one stored once.
    NumberedObjects image_objects;
    // One list of ids per page, in page order; the page loop reads it by page index.
    const auto image_ids = run_image_phase(writer.pages, writer.next_object_number, image_objects);

    // 9. Pages.
    std::optional<ZlibCompressor> compressor;
    // One compressor serves all pages. Without it content_stream gets a null pointer and leaves
    // the operations plain.
    if (writer.config.compress) compressor.emplace();
    NumberedObjects page_objects, annot_objects, widget_objects;
    page_objects.reserve(2 * page_count);
    // Holds only the top of each field tree, for /Fields of the form. Fields linked to a group are
    // reached through its /Kids.
    std::vector<ObjectRef> field_refs;
    bool drawn_faces = false; // some field's face is set in embedded fonts
    std::vector<std::pair<ObjectRef, std::vector<StructItem>>> struct_pages;
    if (writer.config.tagged) struct_pages.reserve(page_count);
    Array kids;
    kids.reserve(page_count);
    for (size_t i = 0; i < page_count; ++i) {
        WriterPage& page = writer.pages[i];
        const uint32_t number = page_numbers[i];
        auto content =
            content_stream(page, fonts->glyph_remaps, compressor ? &*compressor : nullptr);
        if (!content) return fail(content.error());
        // The writer is ours to consume: the operations are done with once serialised, and
        // their memory serves the content streams that follow.
        std::vector<ContentOp>().swap(page.ops);

        // Annotations come first and widgets after them, which is also their order in /Annots.
        std::vector<ObjectRef> annots;
        annots.reserve(page.annotations.size() + page.form_fields.size());
        for (size_t k = 0; k < page.annotations.size(); ++k) {
            // Has to match the run reserved above: first number plus position. The list must not
            // change in length between the two places.
            const uint32_t n = annot_first[i] + static_cast<uint32_t>(k);
            annot_objects.emplace_back(n, Object::dictionary(annotation_to_dict(
                                              page.annotations[k], page_refs, page_refs[i])));
            annots.push_back(ObjectRef{n, 0});
        }
        const auto& fields = page.form_fields;
        for (size_t k = 0; k < fields.size(); ++k) {
            const uint32_t n = field_first[i] + static_cast<uint32_t>(k);
            const WriterFormField& f = fields[k];
            // `parent` is an index into the same page's fields. It counts only if it is in range,
            // is not the field itself and names a group; otherwise the field is treated as a
            // top-level one and listed in the form.
            const bool linked = f.parent && *f.parent < fields.size() && *f.parent != k &&
                                fields[*f.parent].has_kids;
            if (f.has_kids) {
                // The group itself: a field without a widget, its options under /Kids.
                Dictionary group = f.field_entries;
                Array kids;
                // With first number 14, a group at index 0 and two buttons whose parent is 0,
                // /Kids holds 15 and 16. The buttons' /Parent is worked out the same way and gives
                // 14.
                for (size_t j = 0; j < fields.size(); ++j)
                    if (j != k && fields[j].parent == k)
                        kids.push_back(
                            Object::reference(field_first[i] + static_cast<uint32_t>(j), 0));
                group.insert("Kids", Object::array(std::move(kids)));
                widget_objects.emplace_back(n, Object::dictionary(std::move(group)));
                field_refs.push_back(ObjectRef{n, 0});
                // Leaves before the widget part: a group has nothing to show on the page, so it
                // stays out of /Annots.
                continue;
            }
            Object merged = merged_field(f, page_refs[i]);
            if (f.pending_face) {
                auto face = pending_face_stream(*f.pending_face, *fonts);
                if (!face) return fail(face.error());
                // The stream sits inside the dictionary for now. The step before emission takes it
                // out and gives it a number.
                merged.as_dict_mut()->insert("AP", dict_from_entries({{"N", std::move(*face)}}));
                drawn_faces = true;
            }
            if (linked) {
                merged.as_dict_mut()->insert(
                    "Parent",
                    Object::reference(field_first[i] + static_cast<uint32_t>(*f.parent), 0));
            } else {
                field_refs.push_back(ObjectRef{n, 0});
            }
            widget_objects.emplace_back(n, std::move(merged));
            annots.push_back(ObjectRef{n, 0});
        }

        // The page's /Contents is number + 1, so the content stream must be stored under just that
        // number in the next statement.
        page_objects.emplace_back(number,
                                  page_dict(page, i, tree, number + 1, fonts->font_resources,
                                            image_ids[i], annots, writer.config.tagged));
        page_objects.emplace_back(number + 1, std::move(*content));
        kids.push_back(Object::reference(number, 0));
        if (writer.config.tagged)
            struct_pages.emplace_back(page_refs[i], std::move(page.struct_items));
    }
    // The tree is flat: all pages are direct kids of the root, so /Count equals the number of
    // kids.
    const Object page_tree =
        dict_from_entries({{"Type", Object::name("Pages")},
                           {"Kids", Object::array(std::move(kids))},
                           {"Count", Object::integer(static_cast<int64_t>(page_count))}});
    CatalogParts parts;
    parts.tree = tree.id;

    // 10. The interactive form, when a page holds a field.
    if (!field_refs.empty()) {
        const uint32_t n = writer.take_numbers(1);
        AcroFormSettings settings = writer.acroform.value_or(AcroFormSettings{});
        writer.acroform.reset();
        // Fields the caller already listed stay in front; those found on the pages follow.
        settings.fields.insert(settings.fields.end(), field_refs.begin(), field_refs.end());
        // Bit 1 tells readers that the document has signature fields. The or keeps bits the caller
        // set: 2 becomes 3.
        if (writer.has_signature_fields) settings.sig_flags = settings.sig_flags.value_or(0) | 1u;
        // A reader that rebuilt every face would set such a field's value in its /DA font,
        // which cannot show it, over the shaped face drawn here. Fields without a face of
        // their own are still drawn by readers from /DA.
        if (drawn_faces) settings.need_appearances = false;
        writer.objects.insert_or_assign(n, Object::dictionary(build_acroform_dict(settings)));
        parts.acroform = n;
    }

    // 11. Outline.
    std::vector<uint32_t> outline_numbers;
    if (auto items = std::move(writer.outline_items)) {
        // Moving from an optional leaves it engaged with a moved-from value, so it has to be
        // emptied by hand.
        writer.outline_items.reset();
        // Runs after the page loop because outline entries point to the page objects. If nothing
        // comes back, no number is used and the catalog gets no /Outlines.
        if (auto outline = build_outlines(*items, collect_page_object_refs(page_objects),
                                          writer.next_object_number)) {
            // The counter has to move past the outline's objects before the next number is taken,
            // or two objects would share one.
            writer.next_object_number = outline->next_number;
            for (auto& [number, object] : outline->objects) {
                outline_numbers.push_back(number); // the map is ordered: ascending
                writer.objects.insert_or_assign(number, std::move(object));
            }
            parts.outlines = outline->root.id;
        }
    }

    // 12. Page labels, even for an empty list.
    if (auto labels = std::move(writer.page_labels)) {
        writer.page_labels.reset();
        const uint32_t n = writer.take_numbers(1);
        writer.objects.insert_or_assign(n, build_page_labels(std::move(*labels)));
        parts.page_labels = n;
    }

    // 13. Structure tree.
    std::vector<uint32_t> struct_numbers;
    if (writer.config.tagged) {
        StructureTreeObjects tree_objects =
            build_structure_tree(struct_pages, writer.config.role_map, writer.next_object_number);
        for (auto& [number, object] : tree_objects.objects)
            writer.objects.insert_or_assign(number, std::move(object));
        // The tree builder also says in which order its objects are written. Every object it
        // numbered has to be in that list, or the count check of the table throws.
        struct_numbers = std::move(tree_objects.emission);
        parts.struct_root = tree_objects.root.id;
    }

    // 14-15. Catalog (with the XMP packet in tagged output) and Info.
    if (writer.config.tagged) {
        const uint32_t n = writer.take_numbers(1);
        // The packet gets an empty title and a default creator where none is set, while the Info
        // dictionary leaves such entries out.
        const std::string packet = build_xmp_packet(writer.config.title.value_or(""),
                                                    writer.config.creator.value_or("pdf_kiln"),
                                                    writer.config.lang.value_or("en-US"));
        // No /Filter is set, so the packet stays readable as text in the file and /Length is
        // simply its size in bytes.
        Dictionary dict = std::move(
            *dict_from_entries({{"Type", Object::name("Metadata")},
                                {"Subtype", Object::name("XML")},
                                {"Length", Object::integer(static_cast<int64_t>(packet.size()))}})
                 .as_dict_mut());
        writer.objects.insert_or_assign(
            n, Object::stream(std::move(dict), Bytes(packet.begin(), packet.end())));
        parts.metadata = n;
    }
    // Built this late because it needs the numbers of all the parts, though its own number was
    // taken at the start and it is the first object written.
    const Object catalog_obj = catalog_dict(writer.config, parts);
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
    if (auto ok = emit_all(out, page_objects); !ok) return ok;
    // Swapping with an empty vector gives the memory back at once, which clear() would not, so
    // pages and images are not held until the end.
    NumberedObjects().swap(page_objects);
    if (auto ok = emit_all(out, image_objects); !ok) return ok;
    NumberedObjects().swap(image_objects);
    // Inline appearance streams become objects of their own, numbered now: the highest
    // numbers of the file.
    const size_t annot_count = annot_objects.size();
    // A PDF stream has to be an object of its own, so it cannot stay inside an annotation. The
    // count is fixed beforehand because the loop appends to the list it walks. Appending may also
    // move the elements, so `annot` must not be used once the inner loop has pushed something.
    for (size_t k = 0; k < annot_count; ++k) {
        Object& annot = annot_objects[k].second;
        if (!annot.is_dictionary()) continue;
        for (auto& extra :
             externalize_appearance_streams(*annot.as_dict_mut(), writer.next_object_number))
            annot_objects.push_back(std::move(extra));
    }
    const size_t widget_count = widget_objects.size();
    // Streams taken from widgets join annot_objects as well, so widget_objects does not grow here.
    for (size_t k = 0; k < widget_count; ++k) {
        Object& widget = widget_objects[k].second;
        if (!widget.is_dictionary()) continue;
        for (auto& extra :
             externalize_appearance_streams(*widget.as_dict_mut(), writer.next_object_number))
            annot_objects.push_back(std::move(extra));
    }
    // Must follow both loops above, since annot_objects now also holds the streams taken from
    // annotations and widgets.
    if (auto ok = emit_all(out, annot_objects); !ok) return ok;
    if (auto ok = emit_all(out, widget_objects); !ok) return ok;
    if (parts.acroform)
        if (auto ok = out.stored(writer, *parts.acroform); !ok) return ok;
    for (const uint32_t number : outline_numbers)
        if (auto ok = out.stored(writer, number); !ok) return ok;
    if (parts.page_labels)
        if (auto ok = out.stored(writer, *parts.page_labels); !ok) return ok;
    for (const uint32_t number : struct_numbers)
        if (auto ok = out.stored(writer, number); !ok) return ok;
    if (parts.metadata)
        if (auto ok = out.stored(writer, *parts.metadata); !ok) return ok;
    // The last object. Anything emitted after the table would have no entry in it.
    if (auto ok = out.object(info, info_obj); !ok) return ok;

    // 17. Cross-reference table.
    const uint64_t xref_at = out.position();
    // The counter is final here: the table and /Size below must use the same value, so no number
    // may be taken from now on.
    if (auto ok = out.xref(writer.next_object_number); !ok) return ok;

    // 18. Trailer; the file ends with "%%EOF" and no line feed.
    const Object trailer = dict_from_entries({{"Size", Object::integer(writer.next_object_number)},
                                              {"Root", Object::reference(catalog, 0)},
                                              {"Info", Object::reference(info, 0)}});
    // The trailer is not a numbered object, so it is serialised directly and leaves no offset in
    // the emitter.
    auto trailer_bytes = out.serializer().serialize_to_bytes(trailer);
    if (!trailer_bytes) return fail(trailer_bytes.error());
    std::string tail = "trailer\n";
    tail.append(as_text(*trailer_bytes));
    tail += fmt::format("\nstartxref\n{}\n%%EOF", xref_at);
    return out.write(as_bytes(tail));
}

// Offsets come from the wrapper's count, so it should be fresh: one that has already counted 100
// bytes puts the first object at 115 instead of 15.
Status write_document_to_counted_vec(PdfWriter writer, CountingWriter& sink) {
    return write_document(std::move(writer), sink);
}

Status write_document_to_counted_writer(PdfWriter writer, CountingWriter& sink) {
    return write_document(std::move(writer), sink);
}

// Here offsets are the stream's own positions, not a count from the first byte written: a stream
// standing at 100 puts the first object at 115.
Status write_document_to_writer(PdfWriter writer, WriteSeek& stream) {
    WriteSeekSink sink(stream);
    return write_document(std::move(writer), sink);
}

// Each image gets its own page, scaled to fit inside the margins with its proportions kept, and
// centred. An empty list gives a document without pages.
Result<Bytes> write_image_pages_pdf(const ImagePagesOptions& options,
                                    std::span<const ImageXObjectData> images) {
    WriterConfig config;
    // Assigned member by member: g++ 12 misreads the copy of a whole optional string here.
    if (options.title) config.title.emplace(*options.title);
    if (options.author) config.author.emplace(*options.author);
    if (options.subject) config.subject.emplace(*options.subject);
    config.creator = "pdf_kiln";
    PdfWriter writer(std::move(config));
    const auto [pw, ph] = options.page_size.points();
    const float aw = pw - options.margin_left - options.margin_right;
    const float ah = ph - options.margin_top - options.margin_bottom;
    for (const ImageXObjectData& image : images) {
        // Compares the shape of the image with that of the free area. A 612 x 792 page with
        // margins of 36 leaves 540 x 720, so q is 0.75. An image of 1000 x 500 has r = 2 and is
        // limited by width: dw 540, dh 270.
        const float r = static_cast<float>(image.width) / static_cast<float>(image.height);
        const float q = aw / ah;
        float dw, dh;
        if (r > q) {
            dw = aw;
            dh = aw / r;
        } else {
            dw = ah * r;
            dh = ah;
        }
        // Half of the unused space goes on each side. In the example x stays 36 and y is 36 + (720
        // - 270) / 2 = 261.
        float x = options.margin_left + (aw - dw) * 0.5f;
        float y = options.margin_bottom + (ah - dh) * 0.5f;
        // Margins larger than the page make the free area, and with it the drawn size, negative.
        // The box is then turned round without moving its edges: x 330 with dw -20 becomes x 310
        // with dw 20.
        if (dw < 0) {
            x += dw;
            dw = -dw;
        }
        if (dh < 0) {
            y += dh;
            dh = -dh;
        }
        ImageContent content;
        content.data = image.data;
        content.alpha = image.smask;
        content.width = image.width;
        content.height = image.height;
        content.color_space = image.color_space;
        content.bits_per_component = image.bits_per_component;
        content.palette = image.palette;
        content.lab = image.lab;
        content.format = image.filter == ImageFilter::Dct     ? 0
                         : image.filter == ImageFilter::Flate ? 1
                                                              : 4;
        // Pixels per inch, at 72 points to the inch: 1000 pixels over 540 points is 1000 / 7.5,
        // about 133. The checks keep out zero sizes, for which the default resolution stays.
        if (dw / 72 > 0 && image.width != 0)
            content.horizontal_resolution = static_cast<float>(image.width) / (dw / 72);
        if (dh / 72 > 0 && image.height != 0)
            content.vertical_resolution = static_cast<float>(image.height) / (dh / 72);
        content.bbox = {x, y, dw, dh};
        writer.pages.emplace_back(pw, ph);
        const size_t index = writer.pages.size() - 1;
        WriterPage::add_element(writer, index, content);
        writer.pages[index].end_text();
    }
    ByteCursor cursor;
    // The cursor itself never fails, so an error here comes from building or serialising the
    // document.
    if (auto ok = write_document(std::move(writer), cursor); !ok) return fail(ok.error());
    return cursor.take_bytes();
}

// Date and time come from one reading of the local clock, so they belong to the same moment. The
// clock is read anew on each call.
HeaderFooterValues collect_header_footer_values(uint64_t page_number, uint64_t page_count) {
    HeaderFooterValues v;
    v.page_number = page_number;
    v.page_count = page_count;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // Without a local time the page numbers are still returned, and date and time keep their
    // initial values.
    if (!localtime_r(&now, &local)) return v;
    char buf[64];
    // strftime returns 0 if the text does not fit, and the value is then left alone. Otherwise n
    // leaves out the closing zero byte: ten characters for a date with a four-digit year, five for
    // the time.
    if (const size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d", &local)) v.date.assign(buf, n);
    if (const size_t n = std::strftime(buf, sizeof buf, "%H:%M", &local)) v.time.assign(buf, n);
    return v;
}

} // namespace pdf_kiln::writer
