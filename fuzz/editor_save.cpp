// Fuzzes the editor: a document opened, a few edits chosen from the input's bytes applied,
// the result saved, and the saved file opened again. The input is one byte giving the length
// of the edit script (up to 31 bytes), the script, then the document. Each edit takes one byte
// for its kind and the next ones for its arguments.
//
// The saved file must be what a user relies on: a file that opens, with the page count the
// editor reported before the save. Anything else stops the run as a finding.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <fuzzer/FuzzedDataProvider.h>

#include "document/open_from_bytes.hpp"
#include "editor/document_editor.hpp"
#include "editor/full_rewrite_save.hpp"
#include "quiet_logs.hpp"

namespace {

using namespace pdf_kiln;

void edit(DocumentEditor& e, FuzzedDataProvider& in) {
    const uint64_t pages = std::max<uint64_t>(e.page_count(), 1);
    auto page = [&] { return in.ConsumeIntegralInRange<uint64_t>(0, pages); }; // one past too
    auto coordinate = [&] { return static_cast<float>(in.ConsumeIntegralInRange<int>(-50, 900)); };
    switch (in.ConsumeIntegralInRange<int>(0, 12)) {
    case 0: (void)e.rotate_pages({{page(), in.ConsumeIntegralInRange<int32_t>(-2, 8) * 45}}); break;
    case 1: (void)e.rotate_all_pages(in.ConsumeIntegralInRange<int32_t>(-4, 4) * 90); break;
    case 2: (void)e.delete_pages({page()}); break;
    case 3: (void)e.move_page(page(), page()); break;
    case 4: (void)e.select_pages({page(), page(), page()}); break;
    case 5: (void)e.crop_margins(coordinate(), coordinate(), coordinate(), coordinate()); break;
    case 6:
        (void)e.set_crop_box(page(),
                             PageBox{coordinate(), coordinate(), coordinate(), coordinate()});
        break;
    case 7: e.set_title(in.ConsumeRandomLengthString(16)); break;
    case 8: {
        const uint64_t p = page();
        (void)e.add_redaction(p, coordinate(), coordinate(), coordinate(), coordinate());
        if (in.ConsumeBool()) (void)e.apply_redactions(ScrubOptions{});
        break;
    }
    case 9:
        (void)e.erase_regions(page(), {{coordinate(), coordinate(), coordinate(), coordinate()}});
        break;
    case 10: e.embed_file(in.ConsumeRandomLengthString(8), Bytes{'a', 'b'}); break;
    case 11: (void)e.commit_pending(); break;
    default: (void)e.set_form_field_value(in.ConsumeRandomLengthString(8), std::string("x")); break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quiet_logs();
    if (size < 1) return 0;
    const size_t script = std::min<size_t>(data[0] % 32, size - 1);
    auto doc = open_document_from_bytes(Bytes(data + 1 + script, data + size));
    if (!doc) return 0;
    auto editor = DocumentEditor::open(std::move(*doc));
    if (!editor) return 0;
    FuzzedDataProvider in(data + 1, script);
    while (in.remaining_bytes() > 0) edit(*editor, in);
    const uint64_t pages = editor->page_count();
    SaveOptions options;
    options.compress = (script & 1) != 0;
    auto saved = save_to_bytes(*editor, options);
    if (!saved) return 0;
    auto reopened = open_document_from_bytes(std::move(*saved));
    if (!reopened) {
        fprintf(stderr, "the saved file does not open: %s\n", reopened.error().text().c_str());
        abort();
    }
    auto count = (*reopened)->page_count();
    if (!count || *count != pages) {
        fprintf(stderr, "the editor reported %llu pages, the saved file has %s\n",
                static_cast<unsigned long long>(pages),
                count ? std::to_string(*count).c_str() : count.error().text().c_str());
        abort();
    }
    return 0;
}
