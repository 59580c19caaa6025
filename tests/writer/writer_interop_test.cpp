// Files written by the writer against independent readers (qpdf, pdftotext) and our own
// document reader; and the same documents re-serialised with every object encrypted, as a
// full-rewrite save does, against qpdf and our reader with the password.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "document/document.hpp"
#include "encryption/write_handler.hpp"
#include "log.hpp"
#include "support/print.hpp"
#include "support/tools.hpp"
#include "writer/object_serializer.hpp"
#include "writer/pdf_writer.hpp"

namespace pdf_kiln::writer {
namespace {

using kiln_test::have_tool;
using kiln_test::run_command;
using kiln_test::TempDir;

// Builds a three-page sample with the writer and compares what several readers make of it with
// what was put in. The content streams are serialised from the page operators before
// write_document takes the writer over, and the reader's decoded streams must equal them byte for
// byte, with or without compression. The encryption test first writes the same sample unencrypted,
// then loads it object by object and assembles a new file around the encrypted objects. Both tests
// share the expect_ helpers, where an empty password stands for an unencrypted file.
TextContent text(std::string s, float x, float y, std::string font = "Helvetica", float size = 12) {
    TextContent t;
    t.text = std::move(s);
    t.font_name = std::move(font);
    t.font_size = size;
    t.x = x;
    t.y = y;
    return t;
}

// Three pages of different sizes: text in several standard fonts (Latin-1 and Windows-1252
// characters among it), header and footer artifacts, a structure node, dashed and curved paths
// and a table.
PdfWriter sample(bool compress) {
    WriterConfig config;
    // Affects the written file but not what contents_of returns, so one set of expectations serves
    // both settings.
    config.compress = compress;
    config.title = "Quarterly r\xC3\xA9sum\xC3\xA9";
    config.author = "Writer Tests";
    PdfWriter w(config);
    w.pages.emplace_back(612, 792);
    w.pages.emplace_back(842, 595);
    // The fractional sizes check that page boxes are not rounded. Both values are exact in binary
    // floating point, so they can be compared for equality after reading.
    w.pages.emplace_back(300.5f, 200.25f);

    // No font is registered in this function, so the font names used here have to resolve without
    // an embedded font program.
    TextContent header = text("Running header", 72, 760, "Arial", 9);
    header.artifact = ArtifactKind::PaginationHeader;
    WriterPage::add_element(w, 0, header);
    WriterPage::add_element(w, 0,
                            text("Opening paragraph of the report", 72, 700, "Times New Roman"));
    TextContent bold = text("Bold heading", 72, 720, "Arial", 16);
    bold.font_weight = 700;
    bold.color = RgbColor{0.1f, 0.2f, 0.6f};
    WriterPage::add_element(w, 0, bold);
    // The string literal is split after the euro sign because a hex escape takes in all hex digits
    // that follow it; joined up, the 5 would become part of the escape.
    WriterPage::add_element(w, 0,
                            StructureNode{"P",
                                          {text("Caf\xC3\xA9 costs \xE2\x82\xAC"
                                                "5 \xE2\x80\x9Cquoted\xE2\x80\x9D",
                                                72, 680)},
                                          std::nullopt,
                                          std::string("en")});
    PathContent rule;
    // Runs from x = 72 to 540, which leaves 72 points on either side of the 612-point page. The
    // dash pattern is 3 on, 2 off, starting at phase 0.
    rule.segments = {op::MoveTo{72, 670}, op::LineTo{540, 670}};
    rule.stroke_color = RgbColor{0.5f, 0.5f, 0.5f};
    rule.line_width = 0.5f;
    rule.dash = DashPattern{{3, 2}, 0};
    WriterPage::add_element(w, 0, rule);
    PathContent blob;
    blob.segments = {op::MoveTo{100, 500}, op::CurveTo{150, 600, 250, 400, 300, 500},
                     op::ClosePath{}};
    blob.fill_color = RgbColor{1, 0.8f, 0};
    blob.stroke_color = RgbColor{0, 0, 0};
    // A plain shift by 10 and -20: the path's starting point 100, 500 ends up at 110, 480.
    blob.transform = Matrix{1, 0, 0, 1, 10, -20};
    WriterPage::add_element(w, 0, blob);
    WriterPage::add_element(w, 0, text("Mono note", 72, 400, "DejaVu Sans Mono", 10));
    TextContent footer = text("Page 1", 300, 40, "Helvetica", 9);
    footer.artifact = ArtifactKind::PaginationFooter;
    WriterPage::add_element(w, 0, footer);
    w.pages[0].end_text();

    TableContent table;
    table.x = 72;
    table.y = 300;
    table.width = 400;
    table.height = 90;
    // The column widths add up to the table width, 200 + 100 + 100 = 400.
    table.column_widths = {200, 100, 100};
    table.cell_inset = 4;
    table.border_width = 1;
    table.outer_border = table.row_lines = table.column_lines = true;
    table.header_background = RgbColor{0.85f, 0.85f, 0.95f};
    table.stripe_background = RgbColor{0.95f, 0.95f, 0.95f};
    // One flag marks the row as a header and also makes each of its cells bold. The cells are
    // taken by value so that their strings can be moved out.
    auto row = [](std::vector<std::string> cells, bool header_row) {
        TableContentRow r;
        r.is_header = header_row;
        for (auto& c : cells) {
            TableContentCell cell;
            cell.text = std::move(c);
            cell.bold = header_row;
            r.cells.push_back(std::move(cell));
        }
        return r;
    };
    table.rows = {row({"Region", "Units", "Revenue"}, true), row({"North", "120", "4800"}, false),
                  row({"South", "95", "3610"}, false)};
    // Row 1 is the first row below the header, so this right-aligns the single cell "4800"; the
    // other cells keep the default alignment.
    table.rows[1].cells[2].alignment = CellAlignment::Right;
    WriterPage::add_element(w, 1, text("Sales by region", 72, 420, "Helvetica-Bold", 14));
    WriterPage::add_element(w, 1, table);
    w.pages[1].end_text();

    WriterPage::add_element(w, 2, text("Small page", 20, 150, "Courier", 11));
    w.pages[2].end_text();
    return w;
}

// The content bytes each page of `w` will get.
std::vector<Bytes> contents_of(const PdfWriter& w) {
    std::vector<Bytes> out;
    // Needs a writer that has not been moved from, so the tests call it before they hand w to
    // write_document.
    for (const WriterPage& p : w.pages) out.push_back(*serialize_content_ops(p.ops, {}));
    return out;
}

// ASSERT macros need a function that returns void, so a failure is recorded with EXPECT and
// reported to the caller as a null pointer, to be checked before use.
std::unique_ptr<PdfDocument> open_doc(const Bytes& file) {
    auto doc = PdfDocument::open(PdfSource::memory(file));
    EXPECT_TRUE(doc) << doc.error();
    return doc ? std::move(*doc) : nullptr;
}

// Page count, sizes and decoded content streams as our reader sees them.
void expect_reader_sees(const PdfDocument& doc, const std::vector<Bytes>& contents,
                        const std::vector<std::array<float, 4>>& boxes) {
    // Fatal because the loop below goes by the number of contents. boxes must have an entry for
    // each of them, in page order.
    ASSERT_EQ(doc.page_count().value(), contents.size());
    for (size_t i = 0; i < contents.size(); ++i) {
        EXPECT_EQ(doc.page_media_box(i).value(), boxes[i]) << i;
        auto page = doc.get_page(i);
        ASSERT_TRUE(page) << page.error();
        // Relies on each page having a single content stream held by reference, which is how the
        // writer emits it; an array of streams would not fit this lookup.
        const ObjectRef ref = *page->as_dict()->get_reference("Contents");
        // The object and generation numbers go along because, up to AES-128, the PDF standard
        // derives the key for a stream from the numbers of its object.
        auto data = doc.decode_stream(*doc.load_object(ref), ref.id, ref.gen);
        ASSERT_TRUE(data) << data.error();
        EXPECT_EQ(*data, contents[i]) << i;
    }
}

// In the order in which sample adds its pages; each box is two corners, the first at the origin.
const std::vector<std::array<float, 4>> kBoxes = {
    {0, 0, 612, 792}, {0, 0, 842, 595}, {0, 0, 300.5f, 200.25f}};

// Returns the path for use in command lines. The commands here insert it without quotes, so name
// must not contain blanks or other characters special to the shell.
std::string write_file(const TempDir& dir, const std::string& name, const Bytes& data) {
    const std::string path = dir.file(name);
    kiln_test::write_file(path, std::string(as_text(data)));
    return path;
}

// Errors and warnings are merged into the captured output, so that the search for WARNING sees
// them too. With an empty password the option is left out altogether.
void expect_qpdf_clean(const std::string& path, const std::string& password = "") {
    const std::string pw = password.empty() ? "" : " --password=" + password;
    const auto r = run_command("qpdf --check" + pw + " " + path + " 2>&1");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("No syntax or stream encoding errors found"), std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("WARNING"), std::string::npos) << r.output;
}

// -upw passes the user password, so an owner password does not belong here. The words come from
// all three pages and include table cells, text in a structure node and the header artifact.
void expect_pdftotext_reads(const std::string& path, const std::string& password = "") {
    const std::string pw = password.empty() ? "" : " -upw " + password;
    const auto r = run_command("pdftotext -enc UTF-8" + pw + " " + path + " -");
    ASSERT_EQ(r.status, 0);
    for (const char* word : {"Opening paragraph of the report", "Bold heading", "Running header",
                             "Caf\xC3\xA9 costs \xE2\x82\xAC"
                             "5 \xE2\x80\x9Cquoted\xE2\x80\x9D",
                             "Mono note", "Sales by region", "Region", "Revenue", "North", "4800",
                             "South", "3610", "Small page"})
        EXPECT_NE(r.output.find(word), std::string::npos) << word << "\n" << r.output;
}

TEST(WriterInterop, IndependentReadersAndOurs) {
    if (!have_tool("qpdf") || !have_tool("pdftotext")) GTEST_SKIP() << "qpdf or pdftotext missing";
    TempDir dir;
    for (const bool compress : {false, true}) {
        SCOPED_TRACE(compress ? "compressed" : "plain");
        PdfWriter w = sample(compress);
        // Must come before write_document, which moves the writer away.
        const std::vector<Bytes> contents = contents_of(w);
        ByteCursor out;
        ASSERT_TRUE(write_document(std::move(w), out));
        const Bytes file = out.take_bytes();
        const std::string path = write_file(dir, compress ? "z.pdf" : "p.pdf", file);
        expect_qpdf_clean(path);
        expect_pdftotext_reads(path);
        const auto info = run_command("pdfinfo " + path);
        // The run of blanks is pdfinfo's column padding and has to match exactly.
        EXPECT_NE(info.output.find("Pages:           3"), std::string::npos) << info.output;
        EXPECT_NE(info.output.find("Title:           Quarterly r\xC3\xA9sum\xC3\xA9"),
                  std::string::npos);
        auto doc = open_doc(file);
        ASSERT_TRUE(doc);
        // Checked before any page is loaded through expect_reader_sees, so it concerns what was
        // recorded while opening the file.
        EXPECT_TRUE(doc->spec_violations_snapshot().empty());
        expect_reader_sees(*doc, contents, kBoxes);
    }
}

// Re-serialises every object of a written file with the handler, adds the /Encrypt dictionary
// and the file identifier: what a full-rewrite save of that document with encryption writes.
Bytes encrypt_file(const Bytes& plain, const encryption::EncryptDict& e,
                   const EncryptionWriteHandler& handler, const Bytes& file_id) {
    auto doc = open_doc(plain);
    const Dictionary& trailer = *doc->trailer().as_dict();
    // /Size is one more than the highest object number. Objects 1 to size - 1 are therefore taken
    // over, and the number size is free for the /Encrypt dictionary, which is why offsets has size
    // + 1 entries.
    const auto size = static_cast<uint32_t>(*trailer.get_integer("Size"));
    ObjectSerializer s;
    std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    std::vector<size_t> offsets(size + 1, 0);
    // Expects the plain file to use each number in this range with generation 0; a gap would make
    // the EXPECT below fail.
    for (uint32_t n = 1; n < size; ++n) {
        auto obj = doc->load_object(n, 0);
        EXPECT_TRUE(obj) << n;
        // Keeps the object's old number, so references between objects stay valid. The number also
        // matters to the ciphers that derive a key per object.
        auto bytes = s.serialize_indirect_object(n, 0, *obj, handler);
        EXPECT_TRUE(bytes) << bytes.error();
        // Taken before the bytes are appended, so it is the position where the object starts.
        offsets[n] = out.size();
        out += as_text(*bytes);
    }
    DictEntries enc = {{"Filter", Object::name("Standard")},
                       {"V", Object::integer(e.V)},
                       {"R", Object::integer(e.R)},
                       {"Length", Object::integer(*e.Length)},
                       {"P", Object::integer(e.P)},
                       {"O", Object::string(e.O)},
                       {"U", Object::string(e.U)}};
    // From V 4 on, the cipher is named through a crypt filter used for both streams and strings;
    // the two RC4 cases do without one. The length in the filter is in bytes while the one above
    // is in bits: 128 becomes 16.
    if (e.V >= 4) {
        const Object cf = dict_from_entries({{"CFM", Object::name(e.V == 5 ? "AESV3" : "AESV2")},
                                             {"AuthEvent", Object::name("DocOpen")},
                                             {"Length", Object::integer(*e.Length / 8)}});
        enc.emplace_back("CF", dict_from_entries({{"StdCF", cf}}));
        enc.emplace_back("StmF", Object::name("StdCF"));
        enc.emplace_back("StrF", Object::name("StdCF"));
    }
    // These three are written only when the key setup filled them in; they belong to the AES-256
    // scheme.
    if (e.OE) enc.emplace_back("OE", Object::string(*e.OE));
    if (e.UE) enc.emplace_back("UE", Object::string(*e.UE));
    if (e.Perms) enc.emplace_back("Perms", Object::string(*e.Perms));
    offsets[size] = out.size();
    // Written without the handler, because a reader needs this dictionary before it can derive any
    // key.
    out += as_text(*s.serialize_indirect_object_plain(size, 0, dict_from_entries(std::move(enc))));
    const size_t xref = out.size();
    out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", size + 1);
    // Each entry must be exactly 20 bytes long: ten digits, a blank, five digits, a blank, the
    // letter, then a blank and a newline. Without the blank before the newline it would be one
    // byte short.
    for (uint32_t n = 1; n <= size; ++n) out += fmt::format("{:010} 00000 n \n", offsets[n]);
    const Object id = Object::string(file_id);
    // /Root and /Info can be copied unchanged because the objects kept their numbers. The
    // identifier must be the one given to setup_write_encryption, since the older schemes mix it
    // into the key.
    const Object t = dict_from_entries({{"Size", Object::integer(size + 1)},
                                        {"Root", *trailer.get("Root")},
                                        {"Info", *trailer.get("Info")},
                                        {"Encrypt", Object::reference(size, 0)},
                                        {"ID", Object::array({id, id})}});
    out += "trailer\n" + std::string(as_text(*s.serialize_to_bytes(t)));
    // Points to the start of the xref keyword, whose offset was saved before the table was
    // appended.
    out += fmt::format("\nstartxref\n{}\n%%EOF", xref);
    return Bytes(out.begin(), out.end());
}

TEST(WriterInterop, EncryptedRewriteOpensWithThePassword) {
    if (!have_tool("qpdf") || !have_tool("pdftotext")) GTEST_SKIP() << "qpdf or pdftotext missing";
    // p is passed to the key setup, while v and r are what the setup should choose for the
    // algorithm; qpdf must report all three unchanged.
    const struct {
        encryption::Algorithm algorithm;
        int v, r, p;
    } cases[] = {
        {encryption::Algorithm::RC4_40, 1, 2, -44},
        {encryption::Algorithm::Rc4_128, 2, 3, -3904},
        {encryption::Algorithm::Aes128, 4, 4, -1852},
        {encryption::Algorithm::Aes256, 5, 6, -4},
    };
    // Sixteen fixed bytes, used for the key setup and again as the identifier in the trailer.
    const Bytes file_id = {0x4B, 0x69, 0x6C, 0x6E, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(encryption::algorithm_name(c.algorithm));
        PdfWriter w = sample(true);
        const std::vector<Bytes> contents = contents_of(w);
        ByteCursor out;
        ASSERT_TRUE(write_document(std::move(w), out));

        encryption::WriteSecurityParams params;
        // The two passwords differ, so opening with each of them is a check of its own.
        params.user_password = {'u', 's', 'e', 'r'};
        params.owner_password = {'o', 'w', 'n', 'e', 'r'};
        params.P = c.p;
        params.algorithm = c.algorithm;
        auto e = encryption::setup_write_encryption(params, file_id);
        ASSERT_TRUE(e) << e.error();
        const EncryptionWriteHandler handler{*e->file_key, c.algorithm};
        const Bytes encrypted = encrypt_file(out.bytes(), *e, handler, file_id);
        // Nothing of the page text is left in the clear.
        EXPECT_EQ(as_text(encrypted).find("Opening paragraph"), std::string_view::npos);
        const std::string path = write_file(dir, "enc.pdf", encrypted);

        const auto shown = run_command("qpdf --show-encryption --password=user " + path);
        // The pattern spans two neighbouring lines of output, for example R = 3 followed directly
        // by P = -3904.
        EXPECT_NE(shown.output.find(fmt::format("R = {}\nP = {}\n", c.r, c.p)), std::string::npos)
            << shown.output;
        const auto json = nlohmann::json::parse(
            run_command("qpdf --json=2 --json-key=encrypt --password=user " + path).output);
        const auto& parameters = json["encrypt"]["parameters"];
        EXPECT_EQ(parameters["V"], c.v);
        EXPECT_EQ(parameters["R"], c.r);
        EXPECT_EQ(parameters["P"], c.p);
        expect_qpdf_clean(path, "user");
        expect_qpdf_clean(path, "owner");
        // Shows that the password is really needed: a file that opened with any password would
        // pass the two checks above.
        EXPECT_NE(run_command("qpdf --check --password=wrong " + path).status, 0);
        expect_pdftotext_reads(path, "user");

        log::Capture quiet; // the wrong password is logged
        // Opening has to work without a password, and a failed attempt must not prevent the right
        // password from being accepted afterwards. The page contents are compared only once that
        // has succeeded.
        auto doc = open_doc(encrypted);
        ASSERT_TRUE(doc);
        EXPECT_FALSE(*doc->authenticate(as_bytes("wrong")));
        ASSERT_TRUE(*doc->authenticate(as_bytes("user")));
        expect_reader_sees(*doc, contents, kBoxes);
        auto info = doc->load_object(*doc->trailer().as_dict()->get_reference("Info"));
        ASSERT_TRUE(info);
        // Covers decryption of strings, where the comparison of page contents covers streams.
        EXPECT_EQ(*info->as_dict()->get("Title")->as_string(),
                  encode_pdf_text_string("Quarterly r\xC3\xA9sum\xC3\xA9"));
    }
}

} // namespace
} // namespace pdf_kiln::writer
