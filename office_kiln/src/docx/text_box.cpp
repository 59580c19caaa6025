#include "docx/text_box.hpp"

#include <fmt/format.h>

#include "docx/drawing.hpp"
#include "docx/paragraph.hpp"
#include "docx/table.hpp"

namespace office_kiln::docx {

DocxResult<void> parse_text_box_content(Reader& reader, TextBoxSink& sink) {
    // Text boxes and tables nest through each other; one bound keeps the recursion finite.
    const size_t depth = sink.depth + 1;
    if (depth > kMaxTableNesting)
        return docx_fail(CoreError::unsupported_feature(fmt::format(
            "tables and text boxes nested more than {} levels deep", kMaxTableNesting)));
    for (;;) {
        auto ev = pull_event(reader);
        if (!ev) return docx_fail(std::move(ev.error()));
        if (ev->kind == EventKind::Eof || is_end(*ev, "txbxContent")) return {};
        // Other start tags are not skipped: paragraphs inside content controls are blocks too.
        if (is_start(*ev, "p")) {
            TextBoxSink inner{{}, depth};
            auto p = parse_paragraph(reader, inner);
            if (!p) return docx_fail(std::move(p.error()));
            sink.blocks.emplace_back(std::move(*p));
            for (auto& b : inner.blocks) sink.blocks.push_back(std::move(b));
        } else if (is_start(*ev, "tbl")) {
            auto t = parse_table(reader, depth + 1);
            if (!t) return docx_fail(std::move(t.error()));
            sink.blocks.emplace_back(std::move(*t));
        }
    }
}

DocxResult<void> skip_collecting_text_boxes(Reader& reader, TextBoxSink* sink) {
    if (!sink) return skip_rest(reader);
    size_t depth = 1;
    for (;;) {
        auto ev = pull_event(reader);
        if (!ev) return docx_fail(std::move(ev.error()));
        switch (ev->kind) {
        case EventKind::Eof: return {};
        case EventKind::Start:
            if (ev->local_name() == "txbxContent") {
                if (auto r = parse_text_box_content(reader, *sink); !r) return r;
            } else {
                ++depth;
            }
            break;
        case EventKind::End:
            if (--depth == 0) return {};
            break;
        default: break;
        }
    }
}

namespace {

// One branch of an alternate content, after its start tag, through its end tag.
DocxResult<void> parse_branch(Reader& reader, std::string_view branch, DocxRun& run,
                              TextBoxSink& sink) {
    for (;;) {
        auto ev = pull_event(reader);
        if (!ev) return docx_fail(std::move(ev.error()));
        if (ev->kind == EventKind::Eof || is_end(*ev, branch)) return {};
        if (ev->kind != EventKind::Start) continue;
        const std::string_view name = ev->local_name();
        if (name == "drawing") {
            auto d = parse_drawing(reader, &sink);
            if (!d) return docx_fail(std::move(d.error()));
            if (*d) run.content.emplace_back(std::move(**d));
        } else if (name == "txbxContent") {
            if (auto r = parse_text_box_content(reader, sink); !r) return r;
        } else if (auto r = skip_collecting_text_boxes(reader, &sink); !r) {
            return r;
        }
    }
}

} // namespace

DocxResult<void> parse_run_alternate_content(Reader& reader, DocxRun& run, TextBoxSink& sink) {
    bool taken = false;
    for (;;) {
        auto ev = pull_event(reader);
        if (!ev) return docx_fail(std::move(ev.error()));
        if (ev->kind == EventKind::Eof || is_end(*ev, "AlternateContent")) return {};
        if (ev->kind != EventKind::Start) continue;
        const std::string_view name = ev->local_name();
        if (!taken && (name == "Choice" || name == "Fallback")) {
            const size_t content = run.content.size(), blocks = sink.blocks.size();
            const std::string_view branch = name == "Choice" ? "Choice" : "Fallback";
            if (auto r = parse_branch(reader, branch, run, sink); !r) return r;
            taken = run.content.size() != content || sink.blocks.size() != blocks;
        } else if (auto s = skip_rest(reader); !s) {
            return s;
        }
    }
}

} // namespace office_kiln::docx
