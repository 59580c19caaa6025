/*
 * Turns the XML of a shared-strings part into items in document order. read_shared_strings looks
 * for si start tags and passes its one Reader down to read_item, read_run and read_run_properties.
 * Each of these begins just after its element's start tag and reads through the matching end tag,
 * so its caller carries on with the next sibling. An XML error travels up through them and
 * discards the items gathered so far, while a run property whose value does not read is passed
 * over.
 */
#include "xlsx/shared_strings.hpp"

#include "core/xml.hpp"
#include "xlsx/cell.hpp"
#include "xlsx/xml_attrs.hpp"

namespace office_kiln::xlsx {

namespace xml = core::xml;

namespace {

// Spaces at the ends of a text are content here: runs holding "Hello " and "world" must join to
// "Hello world", so both trims are off whatever the common settings say.
xml::ReaderConfig untrimmed_settings() {
    xml::ReaderConfig c = xml::office_reader_settings();
    c.trim_text_start = false;
    c.trim_text_end = false;
    return c;
}

// One child of a run's properties; `rFont` names the face.
void apply_run_property(const xml::StartTag& tag, RichTextRun& run) {
    // A failed attribute read under u, sz, color or rFont is dropped and the field keeps what it
    // held. apply_font_child in styles.cpp handles much the same elements but passes such errors
    // up.
    const std::string_view name = tag.local_name();
    if (name == "b") {
        run.bold = xml::read_on_off_attr(tag, "val");
    } else if (name == "i") {
        run.italic = xml::read_on_off_attr(tag, "val");
    } else if (name == "strike") {
        run.strike = xml::read_on_off_attr(tag, "val");
    } else if (name == "u") {
        // A u element without val stands for a single underline.
        if (auto v = decoded_attr(tag, "val")) run.underline = v->value_or("single");
    } else if (name == "sz") {
        // The tests cover a failed read and an absent attribute; a val that is present but no
        // number makes parse_f64 give nothing, which leaves the size unset.
        if (auto v = xml::get_attr(tag, "val"); v && *v) run.size = parse_f64(**v);
    } else if (name == "color") {
        if (auto c = parse_color_element(tag)) run.color = *c;
    } else if (name == "rFont") {
        if (auto v = decoded_attr(tag, "val"); v && *v && !(*v)->empty())
            run.font_name = std::move(**v);
    }
}

// A run after its start tag: the text of its last t element and the look of its properties.
CoreResult<RichTextRun> read_run(xml::Reader& reader) {
    RichTextRun run;
    for (;;) {
        auto ev = xml::next_event(reader);
        if (!ev) return core_fail(std::move(ev.error()));
        switch (ev->kind) {
        case xml::EventKind::Start:
            if (ev->local_name() == "t") {
                auto t = xml::read_element_text(reader);
                if (!t) return core_fail(std::move(t.error()));
                run.text = std::move(*t);
            } else if (ev->local_name() == "rPr") {
                if (auto r = read_run_properties(reader, run); !r)
                    return core_fail(std::move(r.error()));
            } else if (auto s = xml::skip_element(reader); !s) {
                return core_fail(std::move(s.error()));
            }
            break;
        case xml::EventKind::Empty:
            // Properties that name nothing still set the run apart from the cell's font.
            if (ev->local_name() == "rPr") run.bold = run.italic = run.strike = false;
            break;
        case xml::EventKind::End:
            // Children opened by a start tag were consumed whole above, so an end tag named r is
            // this run's own.
            if (ev->local_name() == "r") return run;
            break;
        // Input that ends inside the run yields what was read so far, not an error.
        case xml::EventKind::Eof: return run;
        default: break;
        }
    }
}

// Phonetic guides: their text reads the string aloud, it is not part of it.
bool is_phonetic(std::string_view local) {
    return local == "rPh" || local == "phoneticPr";
}

// Reads one si after its start tag. Plain text and runs are gathered apart and settled after the
// loop, since a run may still follow a t. A later plain t replaces an earlier one, while runs add
// up.
CoreResult<SharedStringItem> read_item(xml::Reader& reader) {
    std::optional<std::string> plain;
    std::vector<RichTextRun> runs;
    bool has_runs = false;
    // Texts and runs inside elements this reader does not know are the item's own.
    xml::WrapperWalk wrappers;
    for (bool open = true; open;) {
        auto ev = xml::next_event(reader);
        if (!ev) return core_fail(std::move(ev.error()));
        switch (ev->kind) {
        case xml::EventKind::Start:
            if (ev->local_name() == "t") {
                auto t = xml::read_element_text(reader);
                if (!t) return core_fail(std::move(t.error()));
                plain = std::move(*t);
            } else if (ev->local_name() == "r") {
                auto run = read_run(reader);
                if (!run) return core_fail(std::move(run.error()));
                runs.push_back(std::move(*run));
                has_runs = true;
            } else if (is_phonetic(ev->local_name()) || !wrappers.enter(ev->local_name())) {
                // The phonetic test comes first, so wrappers.enter never sees those elements and
                // their t children cannot replace the item's text.
                if (auto s = xml::skip_element(reader); !s) return core_fail(std::move(s.error()));
            }
            break;
        case xml::EventKind::End:
            // leave must be asked on each end tag, before the name is looked at, to keep the walk
            // in step with enter; the item closes at an si end tag that leave did not claim.
            if (!wrappers.leave() && ev->local_name() == "si") open = false;
            break;
        case xml::EventKind::Eof: open = false; break;
        default: break;
        }
    }
    SharedStringItem item;
    if (has_runs) {
        // Runs win over a plain t in the same item. The texts are joined before the vector is
        // moved away: runs "ab" and "cd" give the text "abcd" and keep both runs.
        for (const auto& r : runs) item.text += r.text;
        item.runs = std::move(runs);
    } else if (plain) {
        item.text = std::move(*plain);
    }
    return item;
}

} // namespace

CoreResult<void> read_run_properties(xml::Reader& reader, RichTextRun& run) {
    // Weight, slant and strike-through the properties do not name are off.
    run.bold = run.italic = run.strike = false;
    // Counts the elements open below rPr. With a start tag b holding another element, b is applied
    // at depth 0 and the inner one is met at depth 1 and ignored.
    size_t depth = 0;
    for (;;) {
        auto ev = xml::next_event(reader);
        if (!ev) return core_fail(std::move(ev.error()));
        switch (ev->kind) {
        case xml::EventKind::Eof: return {};
        case xml::EventKind::End:
            // An end tag at depth 0 is that of rPr itself; returning before the decrement also
            // keeps the unsigned depth from wrapping.
            if (depth == 0) return {};
            --depth;
            break;
        case xml::EventKind::Start:
            // Only the properties' own children count; what they hold is passed over.
            if (depth++ == 0) apply_run_property(ev->tag(), run);
            break;
        case xml::EventKind::Empty:
            if (depth == 0) apply_run_property(ev->tag(), run);
            break;
        default: break;
        }
    }
}

CoreResult<std::vector<SharedStringItem>> read_shared_strings(std::string_view text) {
    xml::Reader reader(text, untrimmed_settings());
    std::vector<SharedStringItem> items;
    for (;;) {
        auto ev = xml::next_event(reader);
        if (!ev) return core_fail(std::move(ev.error()));
        if (ev->kind == xml::EventKind::Eof) return items;
        if (ev->kind != xml::EventKind::Start || ev->local_name() != "si") continue;
        // The reader stands just after the si start tag, as read_item requires, and is past the
        // item when it returns.
        auto item = read_item(reader);
        if (!item) return core_fail(std::move(item.error()));
        items.push_back(std::move(*item));
    }
}

} // namespace office_kiln::xlsx
