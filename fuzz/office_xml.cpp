// Fuzzes the office XML reader and its helpers: every event of the input under the office and
// the strict settings, every attribute of every start tag, element texts, transcoding.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/content_types.hpp"
#include "core/relationships.hpp"
#include "core/theme.hpp"
#include "core/xml.hpp"
#include "quiet_logs.hpp"

using namespace office_kiln::core;

namespace {

// Pulls events from one reader until it fails, reports the end or has made 100000 steps, and hands
// each event's payload to the helper for its kind. The entry point runs this on the raw input
// under two configurations, then on the transcoded text if transcoding succeeds, and last gives
// the raw input to the three part parsers.
void walk(std::string_view in, xml::ReaderConfig cfg) {
    xml::Reader r(in, cfg);
    for (int i = 0; i < 100000; ++i) {
        auto ev = r.next();
        if (!ev || ev->kind == xml::EventKind::Eof) return;
        switch (ev->kind) {
        case xml::EventKind::Start:
        case xml::EventKind::Empty: {
            const xml::StartTag tag = ev->tag();
            auto it = tag.attributes(true);
            for (int k = 0; k < 1000; ++k)
                if (!it.next()) break;
            (void)xml::get_attr(tag, "w:val");
            (void)xml::get_attr_local_unescaped(tag, "id");
            (void)xml::read_on_off_attr(tag, "b");
            // This call shares the loop's reader, so what it consumes is no longer walked here.
            // Limiting it to start tags met at i = 3, 10, 17 and so on leaves other elements to be
            // visited event by event.
            if (ev->kind == xml::EventKind::Start && (i % 7) == 3) (void)xml::read_element_text(r);
            break;
        }
        case xml::EventKind::Text: (void)xml::unescape_text(ev->data); break;
        case xml::EventKind::GeneralRef: {
            std::string s;
            (void)xml::append_reference(s, ev->data);
            break;
        }
        default: break;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quiet_logs();
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    walk(in, xml::office_reader_settings());
    xml::ReaderConfig strict;
    strict.expand_empty_elements = true;
    walk(in, strict);
    if (auto t = xml::transcode_xml_to_utf8(in)) walk(*t, xml::office_reader_settings());
    (void)Relationships::parse(in);
    (void)ContentTypes::parse(in);
    (void)Theme::parse(in);
    return 0;
}
