/*
 * Lets the host compose a PDF step by step over several calls. Two maps in the shared state are
 * keyed by the builder's handle: `builders` holds the document with its metadata, and
 * `builder_page_ops` the page operations in the order they came. Page calls do no layout; they
 * decode their arguments and append one operation through record. handle_builder_save takes both
 * entries out, adds fallback fonts for the recorded texts, replays the operations and writes the
 * result, so a handle serves for one save. A builder that is not saved is dropped with
 * handle_builder_dispose.
 */
#include "host/builder_handlers.hpp"

#include <string>
#include <unordered_map>

#include <fmt/format.h>

#include "converters/office/fallback_fonts.hpp"
#include "decoders/filter_chain.hpp"
#include "fonts/truetype_parser.hpp"
#include "host/dispatch.hpp"
#include "writer/pdf_writer.hpp"

namespace pdf_kiln::host {

namespace {

using namespace writer;

std::vector<uint8_t> answer_bool(std::string_view key) {
    ResponseWriter w;
    w.put_bool(key, true);
    return std::move(w).finish();
}

float number(const FieldReader& r, std::string_view key, double fallback) {
    return static_cast<float>(r.get_number(key).value_or(fallback));
}

// Copies the view into a string, since a recorded operation outlives the request it came in. A
// missing key reads as an empty string.
std::string text(const FieldReader& r, std::string_view key) {
    return std::string(r.get_str(key).value_or(std::string_view()));
}

std::optional<std::string> optional_text(const FieldReader& r, std::string_view key) {
    if (auto s = r.get_str(key)) return std::string(*s);
    return std::nullopt;
}

// Appends to the handle's buffer; fails once the buffer holds the most a handle may buffer.
std::vector<uint8_t> record(HandlerContext& ctx, PageOp op, std::string_view answer_key) {
    const uint32_t id = handle_id_arg(ctx);
    // operator[] starts an empty buffer on the first operation. Added and finished pages count
    // towards the limit like page contents: with a limit of 3, the fourth operation is refused and
    // the first three stay recorded.
    auto& buffer = ctx.state.builder_page_ops[id];
    if (buffer.size() >= ctx.state.max_buffered_page_ops)
        return encode_error_response(
            fmt::format("too many page operations for builder {} (at most {})", id,
                        ctx.state.max_buffered_page_ops));
    buffer.push_back(std::move(op));
    return answer_bool(answer_key);
}

// The whole stream, or an error once it passes `cap` bytes.
std::expected<Bytes, std::string> read_bounded(ReadSeek& stream, uint64_t cap) {
    Bytes out;
    std::vector<uint8_t> scratch(64 * 1024);
    for (;;) {
        auto n = stream.read(scratch);
        if (!n) return Bytes{}; // a failed read gives no image bytes, not a failure
        if (*n == 0) return out;
        // Checked before appending, so out does not grow past the cap. With a cap of 100 KiB, a 64
        // KiB read followed by one of 36 KiB passes, since equality is allowed, while a second
        // read of 64 KiB is refused.
        if (out.size() + *n > cap)
            return std::unexpected(fmt::format(
                "image stream larger than the decompression cap ({} MiB)", decoders::cap_in_mb(cap)));
        out.insert(out.end(), scratch.begin(), scratch.begin() + static_cast<ptrdiff_t>(*n));
    }
}

// Fills the members that the field types share, so a type used here must have name, x, y, width
// and height. The caller passes an empty field and then sets the members of its own kind on the
// returned copy.
template <class Field> Field boxed(const FieldReader& r, Field f) {
    f.name = text(r, "name");
    f.x = number(r, "x", 0);
    f.y = number(r, "y", 0);
    f.width = number(r, "width", 0);
    f.height = number(r, "height", 0);
    return f;
}

using OpReader = std::expected<PageOp, std::string> (*)(const FieldReader&,
                                                        ReadSeek*);

std::expected<PageOp, std::string> script_op(const FieldReader& r,
                                             page_op::ScriptKind kind) {
    return page_op::FieldScript{kind, text(r, "script")};
}

// Maps an operation's name to the function that decodes its arguments. The lambdas capture
// nothing, which lets them convert to the plain pointer OpReader; what they need must come in as a
// parameter. The ReadSeek pointer may be null and is borrowed: handle_builder_page_op keeps the
// ownership.
const std::unordered_map<std::string_view, OpReader>& page_op_table() {
    using R = const FieldReader&;
    // Built on the first call and shared afterwards. The string_view keys stay valid because they
    // view string literals; a key made at run time could dangle.
    static const std::unordered_map<std::string_view, OpReader> table = {
        {"newPageSameSize", [](R, ReadSeek*) -> std::expected<PageOp, std::string> {
             return page_op::NewPageSameSize{};
         }},
        {"at", [](R r, ReadSeek*) -> std::expected<PageOp, std::string> {
             return page_op::At{number(r, "x", 0), number(r, "y", 0)};
         }},
        {"font", [](R r, ReadSeek*) -> std::expected<PageOp, std::string> {
             return page_op::Font{std::string(r.get_str("name").value_or("Helvetica")),
                                  number(r, "size", 12)};
         }},
        {"text", [](R r, ReadSeek*) -> std::expected<PageOp, std::string> {
             return page_op::Text{text(r, "text")};
         }},
        {"space", [](R r, ReadSeek*) -> std::expected<PageOp, std::string> {
             return page_op::Space{number(r, "points", 12)};
         }},
        {"newline", [](R, ReadSeek*) -> std::expected<PageOp, std::string> {
             return page_op::Newline{};
         }},
        {"paragraph", [](R r, ReadSeek*) -> std::expected<PageOp, std::string> {
             return page_op::Paragraph{text(r, "text")};
         }},
        {"heading", [](R r, ReadSeek*) -> std::expected<PageOp, std::string> {
             return page_op::Heading{text(r, "text"),
                                     static_cast<uint8_t>(r.get_i32("level").value_or(1))};
         }},
        {"columns", [](R r, ReadSeek*) -> std::expected<PageOp, std::string> {
             return page_op::Columns{text(r, "text"),
                                     static_cast<uint32_t>(r.get_i32("columnCount").value_or(2)),
                                     number(r, "gapPt", 12)};
         }},
        {"horizontalRule", [](R, ReadSeek*) -> std::expected<PageOp, std::string> {
             return page_op::HorizontalRule{};
         }},
        {"image", [](R r, ReadSeek* source) -> std::expected<PageOp, std::string> {
             page_op::Image img;
             // The same cap bounds both ways an image can arrive, as the job's stream or as inline
             // data; the stream wins when both are there.
             const uint64_t cap = decoders::max_decompress_bytes();
             if (source) {
                 auto bytes = read_bounded(*source, cap);
                 if (!bytes) return std::unexpected(bytes.error());
                 img.bytes = make_shared_bytes(std::move(*bytes));
             } else {
                 // Missing data becomes an empty image and not an error. The size is compared
                 // before the bytes are copied.
                 const auto data = r.get_bytes("data").value_or(ByteSpan{});
                 if (data.size() > cap)
                     return std::unexpected(fmt::format(
                         "image data larger than the decompression cap ({} MiB)",
                         decoders::cap_in_mb(cap)));
                 img.bytes = make_shared_bytes(Bytes(data.begin(), data.end()));
             }
             img.x = number(r, "x", 0);
             img.y = number(r, "y", 0);
             img.width = number(r, "width", 0);
             img.height = number(r, "height", 0);
             img.alt_text = text(r, "altText");
             return img;
         }},
        {"watermark", [](R r, ReadSeek*) -> std::expected<PageOp, std::string> {
             return page_op::Watermark{text(r, "text")};
         }},
        {"footnote", [](R r, ReadSeek*) -> std::expected<PageOp, std::string> {
             return page_op::Footnote{text(r, "refMark"), text(r, "noteText")};
         }},
        {"linkUrl", [](R r, ReadSeek*) -> std::expected<PageOp, std::string> {
             return page_op::LinkUrl{text(r, "url")};
         }},
        {"linkPage", [](R r, ReadSeek*) -> std::expected<PageOp, std::string> {
             return page_op::LinkPage{int64_t{r.get_i32("targetPage").value_or(0)}};
         }},
        {"textField", [](R r, ReadSeek*) -> std::expected<PageOp, std::string> {
             page_op::TextField f = boxed(r, page_op::TextField{});
             f.default_value = optional_text(r, "defaultValue");
             return f;
         }},
        {"checkbox", [](R r, ReadSeek*) -> std::expected<PageOp, std::string> {
             page_op::Checkbox f = boxed(r, page_op::Checkbox{});
             f.checked = r.get_bool("checked").value_or(false);
             return f;
         }},
        {"comboBox", [](R r, ReadSeek*) -> std::expected<PageOp, std::string> {
             page_op::ComboBox f = boxed(r, page_op::ComboBox{});
             if (const auto* options = r.get_str_list("options"))
                 for (std::string_view o : *options) f.options.emplace_back(o);
             // A request without a selection leaves this as nullopt, which stays distinct from
             // selecting an empty text.
             f.selected = optional_text(r, "selected");
             return f;
         }},
        {"pushButton", [](R r, ReadSeek*) -> std::expected<PageOp, std::string> {
             page_op::PushButton f = boxed(r, page_op::PushButton{});
             f.caption = text(r, "caption");
             return f;
         }},
        {"signatureField", [](R r, ReadSeek*) -> std::expected<PageOp, std::string> {
             return boxed(r, page_op::SignatureField{});
         }},
        {"fieldKeystroke", [](R r, ReadSeek*) {
             return script_op(r, page_op::ScriptKind::Keystroke);
         }},
        {"fieldFormat", [](R r, ReadSeek*) { return script_op(r, page_op::ScriptKind::Format); }},
        {"fieldValidate", [](R r, ReadSeek*) {
             return script_op(r, page_op::ScriptKind::Validate);
         }},
        {"fieldCalculate", [](R r, ReadSeek*) {
             return script_op(r, page_op::ScriptKind::Calculate);
         }},
    };
    return table;
}

} // namespace

std::vector<uint8_t> handle_builder_create(HandlerContext& ctx) {
    const uint32_t id = ctx.state.take_handle();
    // No operation buffer is made here; record creates it when the first operation arrives. Ids
    // come from the same take_handle as those of opened documents.
    ctx.state.builders.insert_or_assign(id, DocumentBuilder{});
    ResponseWriter w;
    w.put_i32("handleId", static_cast<int32_t>(id));
    return std::move(w).finish();
}

std::vector<uint8_t> handle_builder_set_metadata(HandlerContext& ctx) {
    auto it = ctx.state.builders.find(handle_id_arg(ctx));
    if (it == ctx.state.builders.end()) return encode_error_response("builder not found");
    const auto r = ctx.request.reader();
    DocumentBuilder& b = it->second;
    // Keys left out keep their earlier values, so metadata can be set over several calls. It goes
    // straight to the builder and does not count as a page operation.
    if (auto s = r.get_str("title")) b.title = std::string(*s);
    if (auto s = r.get_str("author")) b.author = std::string(*s);
    if (auto s = r.get_str("subject")) b.subject = std::string(*s);
    if (auto s = r.get_str("keywords")) b.keywords = std::string(*s);
    return answer_bool("set");
}

std::vector<uint8_t> handle_builder_add_page(HandlerContext& ctx) {
    const auto r = ctx.request.reader();
    // A known pageType replaces both numbers and an unknown one leaves them: width 300 with
    // "letter" gives 612 by 792, while width 300 with "b5" stays 300 by 842.
    page_op::AddPage page{number(r, "width", 595), number(r, "height", 842)};
    if (const auto type = r.get_str("pageType")) {
        if (*type == "a4") page = {595, 842};
        else if (*type == "letter") page = {612, 792};
    }
    return record(ctx, page, "added");
}

std::vector<uint8_t> handle_builder_page_done(HandlerContext& ctx) {
    return record(ctx, page_op::PageDone{}, "done");
}

std::vector<uint8_t> handle_builder_page_op(HandlerContext& ctx) {
    auto source = take_reader(ctx); // released on every path, whatever the operation
    const auto r = ctx.request.reader();
    const auto name = r.get_str("pageOp");
    if (!name) return encode_error_response("missing pageOp");
    const auto& table = page_op_table();
    const auto entry = table.find(*name);
    if (entry == table.end()) return encode_error_response(fmt::format("unknown pageOp: {}", *name));
    // Arguments are decoded before anything is recorded, so a failing operation leaves the buffer
    // as it was. The stream can be freed on return, because a recorded image holds its own bytes.
    auto op = entry->second(r, source.get());
    if (!op) return encode_error_response(op.error());
    return record(ctx, std::move(*op), "buffered");
}

namespace {

// The texts the recorded operations set on the pages and in fields.
std::vector<std::string_view> op_texts(const std::vector<PageOp>& ops) {
    // The views point into ops, so the operations must stay in place until the list has been used.
    // An operation holds one alternative, so at most one of the tests below adds a text for it.
    std::vector<std::string_view> out;
    for (const PageOp& op : ops) {
        if (const auto* t = std::get_if<page_op::Text>(&op)) out.push_back(t->text);
        if (const auto* h = std::get_if<page_op::Heading>(&op)) out.push_back(h->text);
        if (const auto* p = std::get_if<page_op::Paragraph>(&op)) out.push_back(p->text);
        if (const auto* c = std::get_if<page_op::Columns>(&op)) out.push_back(c->text);
        if (const auto* f = std::get_if<page_op::Footnote>(&op)) out.push_back(f->note);
        if (const auto* f = std::get_if<page_op::TextField>(&op); f && f->default_value)
            out.push_back(*f->default_value);
    }
    return out;
}

// Text in a script the standard fonts cannot encode is set in embedded faces that draw it, as
// an office document's is, rather than drawn as question marks; a field holding such a value
// shows it in them too.
void add_fallback_faces(DocumentBuilder& builder, const std::vector<PageOp>& ops) {
    for (auto& face : converters::fallback_fonts_for_texts(op_texts(ops))) {
        // The face's bytes are moved into the parsed font, while its name is still needed
        // afterwards. A face that does not parse is skipped and the save goes on.
        auto parsed = fonts::TrueTypeFont::parse(make_shared_bytes(Bytes(std::move(face.data))),
                                                 std::string_view(face.name));
        if (parsed) builder.add_embedded_font(face.name, std::move(*parsed));
    }
}

} // namespace

std::vector<uint8_t> handle_builder_save(HandlerContext& ctx) {
    auto sink = take_writer(ctx); // released unwritten when there is no builder
    const uint32_t id = handle_id_arg(ctx);
    // extract takes the builder out of the map before any writing, so a failed write uses up the
    // handle too; a second save answers "builder not found".
    auto node = ctx.state.builders.extract(id);
    if (node.empty()) return encode_error_response("builder not found");
    DocumentBuilder builder = std::move(node.mapped());
    auto ops = ctx.state.builder_page_ops.extract(id);
    // The node is empty when nothing was recorded, and mapped must not be called on it then, so
    // that test comes first.
    if (!ops.empty() && !ops.mapped().empty()) {
        // Must run before the replay: it reads the texts that the replay call moves away.
        add_fallback_faces(builder, ops.mapped());
        replay_page_ops(builder, PageSize{PageSizeKind::A4}, std::move(ops.mapped()));
    }
    if (sink) {
        // With a write stream the file goes there and the answer carries a flag; without one the
        // whole file is built in memory and returned under "data".
        PdfWriter writer = compose_builder_pages(std::move(builder));
        if (auto ok = write_document_to_writer(std::move(writer), *sink); !ok)
            return encode_error_response(ok.error().message());
        return answer_bool("streamed");
    }
    auto bytes = compose_and_write_pdf_bytes(std::move(builder));
    if (!bytes) return encode_error_response(bytes.error().message());
    ResponseWriter w;
    w.put_bytes("data", *bytes);
    return std::move(w).finish();
}

std::vector<uint8_t> handle_builder_dispose(HandlerContext& ctx) {
    const uint32_t id = handle_id_arg(ctx);
    // Both entries go, or the buffered operations would stay behind in the state. Unknown ids are
    // ignored, so disposing after a save also succeeds.
    ctx.state.builders.erase(id);
    ctx.state.builder_page_ops.erase(id);
    return answer_bool("disposed");
}

} // namespace pdf_kiln::host
