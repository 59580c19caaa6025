#include "xlsx/shared_strings.hpp"

#include "core/xml.hpp"

namespace office_kiln::xlsx {

namespace xml = core::xml;

namespace {

xml::ReaderConfig untrimmed_settings() {
    xml::ReaderConfig c = xml::office_reader_settings();
    c.trim_text_start = false;
    c.trim_text_end = false;
    return c;
}

// A run after its start tag: the text of its last t element.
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
            } else if (auto s = xml::skip_element(reader); !s) {
                return core_fail(std::move(s.error()));
            }
            break;
        case xml::EventKind::End:
            if (ev->local_name() == "r") return run;
            break;
        case xml::EventKind::Eof: return run;
        default: break;
        }
    }
}

// Phonetic guides: their text reads the string aloud, it is not part of it.
bool is_phonetic(std::string_view local) {
    return local == "rPh" || local == "phoneticPr";
}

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
                if (auto s = xml::skip_element(reader); !s) return core_fail(std::move(s.error()));
            }
            break;
        case xml::EventKind::End:
            if (!wrappers.leave() && ev->local_name() == "si") open = false;
            break;
        case xml::EventKind::Eof: open = false; break;
        default: break;
        }
    }
    SharedStringItem item;
    if (has_runs) {
        for (const auto& r : runs) item.text += r.text;
        item.runs = std::move(runs);
    } else if (plain) {
        item.text = std::move(*plain);
    }
    return item;
}

} // namespace

CoreResult<std::vector<SharedStringItem>> read_shared_strings(std::string_view text) {
    xml::Reader reader(text, untrimmed_settings());
    std::vector<SharedStringItem> items;
    for (;;) {
        auto ev = xml::next_event(reader);
        if (!ev) return core_fail(std::move(ev.error()));
        if (ev->kind == xml::EventKind::Eof) return items;
        if (ev->kind != xml::EventKind::Start || ev->local_name() != "si") continue;
        auto item = read_item(reader);
        if (!item) return core_fail(std::move(item.error()));
        items.push_back(std::move(*item));
    }
}

} // namespace office_kiln::xlsx
