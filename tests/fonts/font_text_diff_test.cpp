// The text of real producers' fonts against pdftotext (poppler) on the same pages: pdfTeX
// Type 1 fonts with custom and built-in encodings, CFF CID fonts, Type 3 fonts, cairo's
// TrueType and Identity-H fonts (with and without ToUnicode), symbolic TrueType, predefined CJK
// CMaps. Characters are compared as multisets after NFKC with white space removed, since the
// two sides order and space text differently; the codes themselves come out of our font
// records through CharCodeIter and unicode_for_code.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "content/parser.hpp"
#include "document/document.hpp"
#include "fonts/character_mapper.hpp"
#include "fonts/font_dict.hpp"
#include "fonts/font_fixture.hpp"
#include "log.hpp"
#include "support/corpus.hpp"
#include "support/sfnt.hpp"
#include "support/tools.hpp"

namespace pdf_kiln::fonts {
namespace {

using kiln_test::have_tool;
using kiln_test::run_command;
using kiln_test::shell_quote;

// Pulls the text out of a page by running its content stream and following the operators that set
// fonts, show text or paint forms. of_page() gathers the content, run() walks the operators,
// font() turns a resource name into a FontInfo and show() decodes codes with it. Positions and
// spacing are ignored, which is enough because the comparison drops white space and order. The
// document is held by reference and must outlive the object.
class PageText {
public:
    explicit PageText(const PdfDocument& doc) : doc_(doc) {}

    std::string of_page(uint64_t index) {
        auto page = doc_.get_page(index);
        if (!page || !page->as_dict()) return {};
        const Dictionary& d = *page->as_dict();
        const Object resources = resolved(d.get("Resources"));
        Bytes content;
        if (const Object* c = d.get("Contents")) {
            const Object contents = resolved(c);
            if (const Array* parts = contents.as_array()) {
                for (const Object& part : *parts) append_stream(part, content);
            } else {
                // The original entry goes in, not the resolved one, because append_stream() needs
                // the reference for the object number and generation.
                append_stream(*c, content);
            }
        }
        run(content, resources, 0);
        // The text is moved out, so an object serves for one page; compare_page() makes a new one
        // per call.
        return std::move(out_);
    }

private:
    Object resolved(const Object* o) {
        if (!o) return {};
        return doc_.resolve_or_keep(*o);
    }

    // A part that is not a reference, does not load or does not decode is left out, and the rest
    // of the page is still read.
    void append_stream(const Object& o, Bytes& into) {
        auto ref = o.as_reference();
        if (!ref) return;
        auto obj = doc_.load_object(*ref);
        if (!obj) return;
        auto data = doc_.decode_stream(*obj, ref->id, ref->gen);
        if (!data) return;
        into.insert(into.end(), data->begin(), data->end());
        // Without the newline the last token of one stream could join the first of the next, as in
        // ETBT.
        into.push_back('\n');
    }

    // Fonts are cached by object reference, not by name, since /F1 in a form may be another font
    // than /F1 on the page. A font written directly in the resources has no reference and is built
    // again at each use.
    std::shared_ptr<const FontInfo> font(const Object& resources, const std::string& name) {
        const Dictionary* res = resources.as_dict();
        if (!res) return nullptr;
        const Object fonts = resolved(res->get("Font"));
        const Dictionary* fd = fonts.as_dict();
        const Object* entry = fd ? fd->get(name) : nullptr;
        if (!entry) return nullptr;
        if (auto ref = entry->as_reference()) {
            if (auto it = cache_.find(*ref); it != cache_.end()) return it->second;
            auto obj = doc_.load_object(*ref);
            if (!obj) return nullptr;
            auto info = FontInfo::from_dict(*obj, doc_);
            auto shared = info ? std::make_shared<const FontInfo>(std::move(*info)) : nullptr;
            // A failed build is stored as null too, so a broken font is parsed once and not at
            // every Tf.
            cache_[*ref] = shared;
            return shared;
        }
        auto info = FontInfo::from_dict(*entry, doc_);
        return info ? std::make_shared<const FontInfo>(std::move(*info)) : nullptr;
    }

    // Text shown with no usable font adds nothing, and neither does a code without a Unicode
    // value. The iterator gets the font because the font decides how many bytes make one code.
    void show(const FontInfo* f, ByteView bytes) {
        if (!f) return;
        auto it = CharCodeIter::for_font(bytes, f);
        while (auto code = it.next())
            if (auto t = f->unicode_for_code(code->code)) out_ += *t;
    }

    void run(const Bytes& content, const Object& resources, int depth) {
        // The current font belongs to this call. A form starts without one, and the font it sets
        // does not leak into the stream that painted it.
        std::shared_ptr<const FontInfo> current;
        for (const content::Operator& op : content::parse_content_stream(content)) {
            using K = content::OperatorKind;
            switch (op.kind) {
            case K::SetFont: current = font(resources, op.font().name); break;
            case K::ShowText:
            case K::NextLineShowText: show(current.get(), op.text()); break;
            case K::NextLineShowSpacedText: show(current.get(), op.spaced_text().text); break;
            case K::ShowTextArray:
                // The numbers between the strings are passed over; a gap that stands for a space
                // does not matter, since white space is not compared.
                for (const auto& e : op.text_array().elements)
                    if (e.is_text()) show(current.get(), e.text);
                break;
            case K::PaintXObject: xobject(resources, op.name(), depth); break;
            default: break;
            }
        }
    }

    void xobject(const Object& resources, const std::string& name, int depth) {
        // Page content runs at depth 0 and forms at 1 to 4. The limit stops a form that paints
        // itself, directly or through another.
        if (depth >= 4) return;
        const Dictionary* res = resources.as_dict();
        if (!res) return;
        const Object xobjects = resolved(res->get("XObject"));
        const Dictionary* xd = xobjects.as_dict();
        const Object* entry = xd ? xd->get(name) : nullptr;
        auto ref = entry ? entry->as_reference() : std::nullopt;
        if (!ref) return;
        auto obj = doc_.load_object(*ref);
        if (!obj || !obj->as_stream() || !obj->as_dict()->get("Subtype") ||
            !obj->as_dict()->get("Subtype")->is_name("Form"))
            return;
        auto data = doc_.decode_stream(*obj, ref->id, ref->gen);
        if (!data) return;
        // A form without its own /Resources looks names up in those of the stream that painted it.
        const Object* own = obj->as_dict()->get("Resources");
        run(*data, own ? resolved(own) : resources, depth + 1);
    }

    const PdfDocument& doc_;
    std::map<ObjectRef, std::shared_ptr<const FontInfo>> cache_;
    std::string out_;
};

// NFKC, without white space, control and private-use characters, as sorted code points.
std::vector<UChar32> comparable(const std::string& text) {
    UErrorCode status = U_ZERO_ERROR;
    // NFKC splits compatibility characters, so a ligature U+FB01 on one side equals f and i on the
    // other. The instance is ICU's shared one and must not be deleted.
    const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
    icu::UnicodeString s = icu::UnicodeString::fromUTF8(text);
    icu::UnicodeString n = nfkc->normalize(s, status);
    std::vector<UChar32> out;
    for (int32_t i = 0; i < n.length();) {
        const UChar32 c = n.char32At(i);
        // A character beyond U+FFFF takes two UTF-16 units; stepping by its length keeps the loop
        // from reading half of a pair.
        i += U16_LENGTH(c);
        if (u_isUWhiteSpace(c) || u_iscntrl(c) || u_charType(c) == U_PRIVATE_USE_CHAR) continue;
        out.push_back(c);
    }
    // std::set_difference in compare_page() needs both sides sorted.
    std::sort(out.begin(), out.end());
    return out;
}

std::string describe(const std::vector<UChar32>& chars) {
    std::string out;
    std::map<UChar32, int> counts;
    for (UChar32 c : chars) ++counts[c];
    for (const auto& [c, n] : counts) {
        out += fmt::format("U+{:04X}", uint32_t(c));
        std::string utf8;
        icu::UnicodeString(c).toUTF8String(utf8);
        out += "(" + utf8 + ")";
        if (n > 1) out += fmt::format("x{}", n);
        out += " ";
    }
    return out;
}

// A multiset difference: a character shown three times by us and once by the reader stands twice
// in only_ours and adds one to common.
struct Diff {
    std::vector<UChar32> only_ours;
    std::vector<UChar32> only_theirs;
    size_t common = 0;
};

enum class Reader { Poppler, MuPdf };

// Raw mode keeps the content order and the hyphens at line ends that the default mode joins.
std::string reader_text(Reader reader, const std::filesystem::path& file, uint64_t page) {
    // Pages count from 0 here and from 1 in both tools. Equal -f and -l limit the output to a
    // single page.
    if (reader == Reader::Poppler)
        return run_command(fmt::format("pdftotext -q -raw -f {0} -l {0} -enc UTF-8 {1} -", page + 1,
                                       shell_quote(file.string())))
            .output;
    return run_command(fmt::format("mutool draw -q -F txt -o - {} {}", shell_quote(file.string()),
                                   page + 1))
        .output;
}

// Characters where we knowingly differ: (ours, theirs).
using Allowed = std::vector<std::pair<UChar32, UChar32>>;

Diff compare_page(const std::filesystem::path& file, uint64_t page, Reader reader = Reader::Poppler,
                  const Allowed& allowed = {}) {
    const Bytes bytes = kiln_test::read_file(file);
    auto doc = PdfDocument::open(PdfSource::memory(bytes));
    EXPECT_TRUE(doc) << file;
    Diff d;
    // EXPECT_TRUE does not end the function, so this return does. The empty result has common at
    // 0, which also fails expect_same_text().
    if (!doc) return d;
    auto ours = comparable(PageText(**doc).of_page(page));
    auto theirs = comparable(reader_text(reader, file, page));
    std::set_difference(ours.begin(), ours.end(), theirs.begin(), theirs.end(),
                        std::back_inserter(d.only_ours));
    std::set_difference(theirs.begin(), theirs.end(), ours.begin(), ours.end(),
                        std::back_inserter(d.only_theirs));
    // With 10 characters of ours and 2 unmatched, 8 are common. This is taken before the allowed
    // pairs are erased below, since a shorter only_ours would make them count as common.
    d.common = ours.size() - d.only_ours.size();
    for (const auto& [mine, other] : allowed) {
        auto a = std::find(d.only_ours.begin(), d.only_ours.end(), mine);
        auto b = std::find(d.only_theirs.begin(), d.only_theirs.end(), other);
        // A pair is struck out one for one, so both sides must have it. With two U+261E against
        // one plus sign, one U+261E stays behind and still fails the test.
        while (a != d.only_ours.end() && b != d.only_theirs.end()) {
            d.only_ours.erase(a);
            d.only_theirs.erase(b);
            a = std::find(d.only_ours.begin(), d.only_ours.end(), mine);
            b = std::find(d.only_theirs.begin(), d.only_theirs.end(), other);
        }
    }
    return d;
}

void expect_same_text(const std::filesystem::path& file, uint64_t page, const std::string& label,
                      Reader reader = Reader::Poppler, const Allowed& allowed = {}) {
    // Without mutool the check is passed over quietly, and not by GTEST_SKIP, so the other checks
    // of the calling test still count.
    if (reader == Reader::MuPdf && !have_tool("mutool")) return;
    const Diff d = compare_page(file, page, reader, allowed);
    // Two empty texts would be equal, so some common text is required as proof that something was
    // read.
    EXPECT_GT(d.common, 0u) << label;
    EXPECT_TRUE(d.only_ours.empty() && d.only_theirs.empty())
        << label << " page " << page + 1 << "\n  only ours:   " << describe(d.only_ours)
        << "\n  only theirs: " << describe(d.only_theirs);
}

// Skipping in SetUp() keeps the test body from running. googletest builds a new fixture object for
// each test, so temporary files are not shared through tmp_.
class FontTextDiff : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have_tool("pdftotext")) GTEST_SKIP() << "pdftotext not installed";
    }
    kiln_test::TempDir tmp_;
};

// Asks the same interpreter, by absolute path, that cairo_pdf() runs later; another python3 on the
// path might lack the module.
bool have_cairo() {
    return run_command("/usr/bin/python3 -c 'import cairo'").status == 0;
}

std::filesystem::path cairo_pdf(const std::filesystem::path& dir, const std::string& face,
                                const std::string& text) {
    const auto path = dir / (face + ".pdf");
    // The face is pasted into the script between single quotes, so it must not hold a quote or a
    // backslash. The text travels as a command argument and needs no escaping for Python.
    const std::string script = fmt::format("import cairo,sys\n"
                                           "s = cairo.PDFSurface(sys.argv[1], 400, 100)\n"
                                           "c = cairo.Context(s)\n"
                                           "c.select_font_face({})\n"
                                           "c.set_font_size(14)\n"
                                           "c.move_to(10, 40)\n"
                                           "c.show_text(sys.argv[2])\n"
                                           "s.finish()\n",
                                           "'" + face + "'");
    kiln_test::write_file(dir / "make.py", script);
    run_command(fmt::format("/usr/bin/python3 {} {} {}", shell_quote((dir / "make.py").string()),
                            shell_quote(path.string()), shell_quote(text)));
    return path;
}

TEST_F(FontTextDiff, CairoTrueTypeAndIdentityFonts) {
    if (!have_cairo()) GTEST_SKIP() << "python3-cairo not installed";
    const auto sans = cairo_pdf(tmp_.path(), "Liberation Sans",
                                "Hello, W\u00f6rld fi ff \u20ac5 \u2014 \u201cquote\u201d");
    expect_same_text(sans, 0, "cairo TrueType WinAnsi");
    const auto dejavu =
        cairo_pdf(tmp_.path(), "DejaVu Sans",
                  "\u03a9\u03bc\u03ad\u03b3\u03b1 \u041f\u0440\u0438\u0432\u0435\u0442 "
                  "\u2211 \u2192 \u2713 caf\u00e9");
    expect_same_text(dejavu, 0, "cairo Type0 Identity-H with ToUnicode");

    // The same file without its ToUnicode maps: codes go through the embedded TrueType cmap.
    Bytes bytes = kiln_test::read_file(dejavu);
    std::string text(bytes.begin(), bytes.end());
    // The replacement is ten characters long like the original, so the byte offsets in the
    // cross-reference table stay right. It no longer matches the search, so the loop moves on and
    // ends.
    for (size_t at = text.find("/ToUnicode"); at != std::string::npos;
         at = text.find("/ToUnicode", at))
        text.replace(at, 10, "/ToUnicodX");
    const auto stripped = tmp_.path() / "stripped.pdf";
    kiln_test::write_file(stripped, text);
    // The subset program has no usable cmap or glyph names: every code is U+FFFD, as MuPDF
    // shows it (pdftotext drops such codes altogether).
    expect_same_text(stripped, 0, "cairo Type0 Identity-H without ToUnicode", Reader::MuPdf);
}

// A one-page document showing `content` with font object 10.
std::filesystem::path one_font_pdf(const std::filesystem::path& dir, const std::string& name,
                                   const std::vector<std::pair<uint32_t, std::string>>& objects,
                                   const std::vector<std::pair<uint32_t, std::string>>& streams,
                                   const std::string& content) {
    // The page names object 10 as /F1 and object 4 as its content, so callers must supply a font
    // at 10 and keep their own numbers away from 1 to 4.
    kiln_test::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 200] /Resources << /Font << "
                "/F1 10 0 R >> >> /Contents 4 0 R >>");
    b.stream(4, "", content);
    for (const auto& [n, body] : objects) b.object(n, body);
    for (const auto& [n, data] : streams) b.stream(n, "", data);
    b.finish_classic();
    const auto path = dir / name;
    const Bytes data = b.data();
    kiln_test::write_file(path, std::string(data.begin(), data.end()));
    return path;
}

TEST_F(FontTextDiff, PredefinedCjkCMaps) {
    // pdftotext needs these data files to turn the codes of predefined CMaps into Unicode; without
    // them there would be no reference text to compare with.
    if (!std::filesystem::exists("/usr/share/poppler/cMap/Adobe-Japan1"))
        GTEST_SKIP() << "poppler-data not installed";
    struct Case {
        std::string encoding, ordering, font, content;
    };
    const Case cases[] = {
        // "あいう漢字" in Shift_JIS, then ASCII.
        {"90ms-RKSJ-H", "Japan1", "HeiseiMin-W3", "<82A082A282A48ABF8E9A> Tj (ABC) Tj"},
        // "あい" in UTF-16.
        {"UniJIS-UTF16-H", "Japan1", "KozMinPro-Regular", "<30423044> Tj"},
        // "中文" in GBK.
        {"GBK-EUC-H", "GB1", "STSong-Light", "<D6D0CEC4> Tj"},
        // "한글" in UHC.
        {"KSCms-UHC-H", "Korea1", "HYSMyeongJo-Medium", "<C7D1B1DB> Tj"},
        // "中文" in Big5.
        {"ETen-B5-H", "CNS1", "MSung-Light", "<A4A4A4E5> Tj"},
    };
    for (const Case& c : cases) {
        // The fonts have neither an embedded program nor a /ToUnicode map, so the characters have
        // to be worked out from the named encoding and the character collection.
        const auto file = one_font_pdf(
            tmp_.path(), c.encoding + ".pdf",
            {{10, "<< /Type /Font /Subtype /Type0 /BaseFont /" + c.font + " /Encoding /" +
                      c.encoding + " /DescendantFonts [11 0 R] >>"},
             {11, "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /" + c.font +
                      " /CIDSystemInfo << /Registry (Adobe) /Ordering (" + c.ordering +
                      ") /Supplement 4 >> /FontDescriptor 12 0 R >>"},
             {12, "<< /Type /FontDescriptor /FontName /" + c.font +
                      " /Flags 6 /FontBBox [0 -200 1000 900] /ItalicAngle 0 /Ascent 880 "
                      "/Descent -120 /CapHeight 700 /StemV 80 >>"}},
            {}, "BT /F1 12 Tf 10 100 Td " + c.content + " ET");
        expect_same_text(file, 0, c.encoding);
    }
}

TEST_F(FontTextDiff, SymbolicTrueTypeWithoutEncoding) {
    auto ttf = kiln_test::read_font_file(kiln_test::liberation("LiberationSans-Regular"));
    if (!ttf) GTEST_SKIP() << "Liberation Sans not installed";
    // The font has no /Encoding, and flag value 4 marks it symbolic, so the embedded program is
    // the place to learn what the codes mean. The whole font file goes in, not a subset.
    const auto file = one_font_pdf(
        tmp_.path(), "symbolic.pdf",
        {{10, "<< /Type /Font /Subtype /TrueType /BaseFont /LiberationSans /FirstChar 32 "
              "/LastChar 126 /FontDescriptor 11 0 R >>"},
         {11, "<< /Type /FontDescriptor /FontName /LiberationSans /Flags 4 /FontBBox [0 0 1 1] "
              "/ItalicAngle 0 /Ascent 900 /Descent -200 /StemV 80 /FontFile2 12 0 R >>"}},
        {{12, std::string(ttf->begin(), ttf->end())}},
        "BT /F1 12 Tf 10 100 Td (Symbolic TrueType: 0123 xyz!) Tj ET");
    expect_same_text(file, 0, "symbolic TrueType");
}

TEST_F(FontTextDiff, CorpusProducers) {
    struct Case {
        std::string file;
        std::vector<uint64_t> pages;
        std::string label;
        Allowed allowed = {};
    };
    const Case cases[] = {
        {"texlive-latex-base-doc/colortbl.pdf", {0, 1}, "pdfTeX Type 1 built-in encodings"},
        {"texlive-latex-base-doc/source2e.pdf", {0, 3}, "pdfTeX Type 1 custom encodings"},
        // The dingbat font's code 0x2B is U+261E by the ZapfDingbats table; poppler falls back
        // to the code itself.
        {"texlive-latex-base-doc/nameref.pdf", {0}, "CID CFF Identity-H", {{0x261E, '+'}}},
        {"texlive-metapost-doc/mptrees-doc.pdf", {0, 1}, "Type 1C custom"},
        {"graphviz-doc/leftyguide.pdf", {0, 1}, "Type 3"},
        {"python-reportlab-doc/reportlab-userguide.pdf", {0, 1}, "reportlab TrueType WinAnsi"},
    };
    const auto corpus = kiln_test::sample_corpus_dir();
    if (!corpus) GTEST_SKIP() << "sample corpus not found";
    // Counts the files found. A missing one is passed over, and the test is skipped when none were
    // there, so an incomplete corpus still checks what it has.
    size_t ran = 0;
    for (const Case& c : cases) {
        auto path = *corpus / "pdf" / c.file;
        if (!std::filesystem::exists(path)) continue;
        ++ran;
        // Streams decoded and cross-references rebuilt by qpdf, so the comparison is about
        // fonts alone, not the stream filters and repairs of the document core.
        if (have_tool("qpdf")) {
            const auto plain = tmp_.path() / std::filesystem::path(c.file).filename();
            run_command(fmt::format("qpdf --stream-data=uncompress --decode-level=generalized "
                                    "--object-streams=disable {} {}",
                                    shell_quote(path.string()), shell_quote(plain.string())));
            // If qpdf wrote nothing, the original file is compared instead.
            if (std::filesystem::exists(plain)) path = plain;
        }
        for (uint64_t page : c.pages)
            expect_same_text(path, page, c.label, Reader::Poppler, c.allowed);
    }
    if (ran == 0) GTEST_SKIP() << "sample corpus not found";
}

} // namespace
} // namespace pdf_kiln::fonts
