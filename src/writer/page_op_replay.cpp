// Replaying the page operations the host recorded for a builder.
#include <optional>

#include "writer/document_builder.hpp"

namespace pdf_kiln::writer {

namespace {

// Joins the lambdas in apply into one callable, so that std::visit picks the one whose parameter
// matches the record. An operation type that no lambda accepts stops the build.
template <class... F> struct Overloaded : F... {
    using F::operator()...;
};
template <class... F> Overloaded(F...) -> Overloaded<F...>;

BoxRect box_of(float x, float y, float w, float h) {
    return normalise_box({x, y, w, h});
}

// Both lists grow in the same call, so the last entry of field_options belongs to the field added
// last. set_script relies on that.
void add_field(PageBuilder& pb, BuilderFormField spec) {
    BuilderPage& page = pb.page();
    page.form_fields.push_back(std::move(spec));
    page.field_options.emplace_back();
}

// The script goes to the field added last on the open page; the match is by order, not by name.
// With no field there yet it is dropped, and a second script of one kind replaces the first.
void set_script(PageBuilder& pb, const page_op::FieldScript& op) {
    BuilderPage& page = pb.page();
    if (page.field_options.empty()) return;
    FieldOptions& s = page.field_options.back();
    switch (op.kind) {
    case page_op::ScriptKind::Keystroke: s.keystroke = op.script; break;
    case page_op::ScriptKind::Format: s.format = op.script; break;
    case page_op::ScriptKind::Validate: s.validate = op.script; break;
    case page_op::ScriptKind::Calculate: s.calculate = op.script; break;
    }
}

// Moves strings out of the record, so a record can be applied only once. AddPage and PageDone do
// nothing here because replay_page_ops acts on them first; std::visit still needs a lambda for
// them.
void apply(PageBuilder& pb, PageOp& record) {
    std::visit(
        Overloaded{
            [&](page_op::Font& op) {
                pb.font_name = std::move(op.name);
                pb.font_size = op.size;
            },
            [&](page_op::At& op) {
                pb.x = op.x;
                pb.y = op.y;
            },
            [&](page_op::Text& op) { pb.text(op.text); },
            [&](page_op::Heading& op) { pb.heading(op.level, op.text); },
            [&](page_op::Paragraph& op) { pb.paragraph(op.text); },
            [&](page_op::Space& op) { pb.y -= op.points; },
            [&](page_op::HorizontalRule&) { pb.horizontal_rule(); },
            [&](page_op::Image& op) {
                if (!op.bytes) return;
                auto decoded = decode_image_bytes(*op.bytes);
                if (!decoded) return; // an undecodable image is skipped
                pb.image(*decoded, op.bytes, box_of(op.x, op.y, op.width, op.height),
                         std::move(op.alt_text), false);
            },
            [&](page_op::Watermark& op) { pb.watermark(op.text); },
            [&](page_op::TextField& op) {
                add_field(pb, form_field_spec::TextField{std::move(op.name),
                                                         std::move(op.default_value),
                                                         box_of(op.x, op.y, op.width, op.height)});
            },
            [&](page_op::Checkbox& op) {
                add_field(pb, form_field_spec::Checkbox{std::move(op.name),
                                                        box_of(op.x, op.y, op.width, op.height),
                                                        op.checked});
            },
            [&](page_op::ComboBox& op) {
                add_field(pb, form_field_spec::ComboBox{std::move(op.name), std::move(op.options),
                                                        std::move(op.selected),
                                                        box_of(op.x, op.y, op.width, op.height)});
            },
            [&](page_op::PushButton& op) {
                add_field(pb, form_field_spec::PushButton{std::move(op.name),
                                                          std::move(op.caption),
                                                          box_of(op.x, op.y, op.width, op.height)});
            },
            [&](page_op::SignatureField& op) {
                add_field(pb, form_field_spec::SignatureField{
                                  std::move(op.name), box_of(op.x, op.y, op.width, op.height)});
            },
            [&](page_op::FieldScript& op) { set_script(pb, op); },
            [&](page_op::LinkUrl& op) { pb.link_url(op.url); },
            [&](page_op::LinkPage& op) { pb.link_page(op.target_page); },
            [&](page_op::Footnote& op) { pb.footnote(op.mark, op.note); },
            [&](page_op::Columns& op) { pb.columns(op.count, op.gap, op.text); },
            [&](page_op::Newline&) {
                // PDF y grows upwards, so the next line has a smaller y: from 200, 700 with a left
                // margin of 72 and a line advance of 14 the cursor goes to 72, 686.
                pb.x = pb.margin_left;
                pb.y -= pb.line_advance();
            },
            [&](page_op::NewPageSameSize&) { pb.new_page_same_size(); },
            [&](page_op::AddPage&) {},
            [&](page_op::PageDone&) {},
        },
        record);
}

} // namespace

// At most one page is open at a time. Text, AddPage 200 x 300, Text, PageDone gives a default-size
// page with the first text, then a 200 x 300 page with the second. AddPage followed at once by
// PageDone still makes a page, while PageDone with none open does nothing.
void replay_page_ops(DocumentBuilder& builder, PageSize default_size, std::vector<PageOp> ops) {
    std::optional<PageBuilder> open;
    // While a page is open it holds the document and `builder` is moved from; done() hands it
    // back. Without the reset, `open` would still count as a page and be finished twice.
    auto close = [&] {
        if (open) {
            builder = std::move(*open).done();
            open.reset();
        }
    };
    for (PageOp& record : ops) {
        if (const auto* add = std::get_if<page_op::AddPage>(&record)) {
            // Has to come before start_layout_page, which takes the document out of `builder`.
            close();
            open.emplace(start_layout_page(std::move(builder),
                                           PageSize{PageSizeKind::Custom, add->width, add->height}));
            continue;
        }
        if (std::holds_alternative<page_op::PageDone>(record)) {
            close();
            continue;
        }
        // Drawing before any AddPage, or after a PageDone, starts a page of the default size.
        if (!open) open.emplace(start_layout_page(std::move(builder), default_size));
        apply(*open, record);
    }
    // A last page without its PageDone is finished too; otherwise the document would be lost with
    // `open`.
    close();
}

} // namespace pdf_kiln::writer
