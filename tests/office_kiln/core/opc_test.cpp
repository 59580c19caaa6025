/*
 * Exercises reading and writing of OPC packages, the ZIP containers behind office files, through
 * in-memory archives. The reading tests build bytes with ZipBuilder, damage or bend them on
 * purpose, open them with OpcPackage and check which parts are listed, what a read returns and
 * which error comes back. The writing tests fill an OpcWriter, call finish and then reopen the
 * bytes with OpcPackage, look at the raw entries through inspect, or compare two results byte for
 * byte. The decompression cap comes from an environment variable, so CapScope has to be alive
 * before the package is opened.
 */
#include "core/opc.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "core/libzip.hpp"
#include "core/limits.hpp"
#include "log.hpp"
#include "support/zip_builder.hpp"

using namespace office_kiln;
using namespace office_kiln::core;
using kiln_test::ZipBuilder;

namespace {

std::string text_of(const std::vector<uint8_t>& b) {
    return std::string(b.begin(), b.end());
}

// Dereferences the result unchecked, so it must be given a valid part name, leading slash
// included.
PartName pn(std::string_view s) {
    return *PartName::create(s);
}

std::vector<std::string> names_of(const std::vector<PartName>& v) {
    std::vector<std::string> out;
    for (const auto& p : v) out.push_back(p.str());
    return out;
}

// Sets PDF_KILN_MAX_DECOMPRESS_MB for one scope.
class CapScope {
public:
    // The last argument makes setenv replace a value that is already set. The destructor removes
    // the variable and does not put an earlier value back.
    explicit CapScope(const char* mb) { setenv("PDF_KILN_MAX_DECOMPRESS_MB", mb, 1); }
    ~CapScope() { unsetenv("PDF_KILN_MAX_DECOMPRESS_MB"); }
};

// What inspect reports about one archive entry. The date and time are kept in packed DOS form so
// that a test can compare them exactly, without a time zone conversion.
struct EntryInfo {
    std::string name;
    uint16_t method;
    uint16_t dos_date, dos_time;
    uint32_t attributes;
};

// Reads back every entry's name, method, DOS timestamp and external attributes.
std::vector<EntryInfo> inspect(const std::vector<uint8_t>& bytes) {
    std::vector<EntryInfo> out;
    const Libzip* loaded = libzip();
    // Without libzip the list stays empty, so a caller comparing names sees a mismatch.
    if (!loaded) return out;
    const Libzip& lz = *loaded;
    zip_error_t err;
    // The 0 tells libzip not to free the buffer: the bytes still belong to the caller and must
    // outlive the open archive.
    zip_source_t* src = lz.zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
    // ZIP_CHECKCONS adds stricter consistency checks on open, so an archive whose headers disagree
    // gives an empty list here.
    zip_t* za = lz.zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &err);
    if (!za) {
        // A failed open leaves the source with the caller, who must free it. After a successful
        // open the archive owns it, and zip_discard releases both.
        lz.zip_source_free(src);
        return out;
    }
    for (zip_int64_t i = 0; i < lz.zip_get_num_entries(za, 0); ++i) {
        zip_stat_t st;
        lz.zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st);
        zip_uint8_t opsys;
        zip_uint32_t attr;
        lz.zip_file_get_external_attributes(za, static_cast<zip_uint64_t>(i), 0, &opsys, &attr);
        // Local header fields of the directory entry: date and time as stored.
        EntryInfo e{st.name, st.comp_method, 0, 0, attr};
        // EntryInfo holds its own copy of the name. The pointer in st.name belongs to the archive
        // and is gone after zip_discard.
        out.push_back(e);
    }
    // Closes without writing anything back, which suits an archive opened only for reading.
    lz.zip_discard(za);
    // DOS date and time from the central directory records.
    size_t pos = 0, k = 0;
    // Looks for central directory records by their signature, PK followed by 1 and 2. The fixed
    // part of a record is 46 bytes, so the bound keeps the field reads below inside the buffer.
    // The records come in the same order as libzip's indexes, so the k-th match belongs to out[k].
    while (k < out.size() && pos + 46 <= bytes.size()) {
        if (bytes[pos] == 0x50 && bytes[pos + 1] == 0x4B && bytes[pos + 2] == 1 &&
            bytes[pos + 3] == 2) {
            // ZIP fields are little-endian: the bytes 0x21 0x00 at offset 14 give the date 0x0021.
            out[k].dos_time = static_cast<uint16_t>(bytes[pos + 12] | bytes[pos + 13] << 8);
            out[k].dos_date = static_cast<uint16_t>(bytes[pos + 14] | bytes[pos + 15] << 8);
            ++k;
            // Skips only the fixed part. The name, extra field and comment that follow vary in
            // length and are passed over byte by byte.
            pos += 46;
        } else {
            ++pos;
        }
    }
    return out;
}

} // namespace

// Covers how entry names become part names. The directory, the content types, the relationship
// entries, the path containing "media_rels/" and the name with an empty segment are not listed.
// The others keep archive order and stored case, with the backslash turned into a slash and %20
// into a space.
TEST(OpcPackage, OpensListsAndReads) {
    ZipBuilder z;
    z.add("word/", "", {.deflate = false})
        .add("[Content_Types].xml", kiln_test::kMinimalContentTypes)
        .add("_rels/.rels", kiln_test::kMinimalPackageRels)
        .add("Word/Document.XML",
             "<?xml version=\"1.0\" encoding=\"windows-1252\"?><w:t>\xE9</w:t>")
        .add(
            "word/_rels/document.xml.rels",
            R"(<Relationships><Relationship Id="rId1" Type="t" Target="media/a.png"/></Relationships>)")
        .add("docProps\\core.xml", "<x/>", {.deflate = false})
        .add("media/a%20b.png", "\x89PNG")
        .add("word/media_rels/a.png", "x")
        .add("bad//name.xml", "x");
    auto pkg = OpcPackage::open(z.build());
    ASSERT_TRUE(pkg) << pkg.error().message();
    EXPECT_EQ(
        names_of(pkg->part_names()),
        (std::vector<std::string>{"/Word/Document.XML", "/docProps/core.xml", "/media/a b.png"}));
    // Lookup ignores case: the entry is stored as "Word/Document.XML".
    EXPECT_TRUE(pkg->has_part(pn("/word/document.xml")));
    EXPECT_TRUE(pkg->has_part(pn("/docProps/core.xml")));
    EXPECT_FALSE(pkg->has_part(pn("/word/styles.xml")));
    // The suffix test looks at the requested name: ".xml" is transcoded, ".XML" is not.
    EXPECT_EQ(text_of(*pkg->read_part(pn("/word/document.xml"))),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?><w:t>\xC3\xA9</w:t>");
    EXPECT_EQ(text_of(*pkg->read_part(pn("/Word/Document.XML"))),
              "<?xml version=\"1.0\" encoding=\"windows-1252\"?><w:t>\xE9</w:t>");
    EXPECT_EQ(text_of(*pkg->read_part(pn("/docProps/core.xml"))), "<x/>");
    // The listing shows the decoded name, but the read looks for an entry spelled with a space,
    // while the archive holds "a%20b.png". The message gives the name without its leading slash.
    EXPECT_EQ(pkg->read_part(pn("/media/a b.png")).error().message(),
              "missing required part: media/a b.png");
    EXPECT_EQ(pkg->main_document_part()->str(), "/word/document.xml");
    auto rels = pkg->read_rels_for(pn("/word/document.xml"));
    ASSERT_TRUE(rels);
    EXPECT_EQ(rels->get("rId1")->target, "media/a.png");
    // A part without a relationships entry gives an empty set, not an error.
    EXPECT_TRUE(pkg->read_rels_for(pn("/docProps/core.xml"))->empty());
    // The root name "/" stands for the package itself and reads "_rels/.rels".
    EXPECT_EQ(pkg->read_rels_for(pn("/"))->size(), 1u);
}

TEST(OpcPackage, MainDocumentPart) {
    // An empty rels text leaves "_rels/.rels" out of the archive altogether, whereas a single
    // space writes an entry holding just that space.
    auto with_rels = [](std::string_view rels, std::string_view ct) {
        ZipBuilder z;
        z.add("[Content_Types].xml", ct);
        if (!rels.empty()) z.add("_rels/.rels", rels);
        return OpcPackage::open(z.build());
    };
    const std::string od =
        "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
    auto rel = [&](std::string_view target) {
        return "<Relationships><Relationship Id=\"r\" Type=\"" + od + "\" Target=\"" +
               std::string(target) + "\"/></Relationships>";
    };
    EXPECT_EQ(with_rels(rel("/word/document.xml"), "<Types/>")->main_document_part()->str(),
              "/word/document.xml");
    // The target is put behind a slash without resolving "./", so it becomes
    // "/./word/document.xml" and fails as a part name.
    EXPECT_EQ(
        with_rels(rel("./word/document.xml"), "<Types/>")->main_document_part().error().message(),
        "invalid part name: dot segment not allowed: /./word/document.xml");
    {
        // The capture starts before the lookup so that it sees the debug line. With no package
        // relationships, the main part is found through its content type override.
        pdf_kiln::log::Capture cap;
        auto p = with_rels("", kiln_test::kMinimalContentTypes);
        EXPECT_EQ(p->main_document_part()->str(), "/word/document.xml");
        EXPECT_EQ(cap.count(pdf_kiln::log::Level::Debug, "fallback to Content_Types override"), 1u);
    }
    // With neither a relationship nor an override, the error names the missing relationship.
    EXPECT_EQ(with_rels("", "<Types/>")->main_document_part().error().message(),
              "relationship not found: officeDocument relationship not found");
    // An empty or unreadable "_rels/.rels" leaves the package relationships empty; a malformed
    // one fails the open.
    EXPECT_TRUE(with_rels(" ", "<Types/>").has_value());
    EXPECT_FALSE(with_rels("<Relationships></x></y>", "<Types/>").has_value());
}

TEST(OpcPackage, OpenFailures) {
    auto not_zip = OpcPackage::open(std::vector<uint8_t>{'n', 'o', 't', ' ', 'z', 'i', 'p'});
    ASSERT_FALSE(not_zip);
    EXPECT_EQ(not_zip.error().kind(), CoreError::Kind::Zip);
    EXPECT_EQ(OpcPackage::open(ZipBuilder().add("a.xml", "x").build()).error().message(),
              "missing required part: [Content_Types].xml");
    // The content types are parsed during open, so a Default without its Extension fails there and
    // not at a later read.
    auto bad_ct = OpcPackage::open(
        ZipBuilder().add("[Content_Types].xml", "<Types><Default/></Types>").build());
    EXPECT_EQ(bad_ct.error().message(),
              "missing required attribute 'Extension' on element <Default>");
    // A lower-case "[content_types].xml" is found all the same.
    EXPECT_TRUE(OpcPackage::open(ZipBuilder().add("[content_types].xml", "<Types/>").build()));
    auto missing_file = OpcPackage::open_file("/nonexistent/dir/x.docx");
    EXPECT_EQ(missing_file.error().message(), "I/O error: No such file or directory (os error 2)");
}

// Opening succeeds although three entries are damaged; the trouble shows only when a part is read,
// and differs by kind of damage.
TEST(OpcPackage, DamagedEntries) {
    ZipBuilder z;
    z.add("[Content_Types].xml", "<Types/>")
        .add("crc.xml", "<data/>", {.bad_crc = true})
        .add("empty.bin", "", {.deflate = false, .bad_crc = true})
        .add("secret.xml", "<x/>", {.encrypted_flag = true})
        .add("dup.xml", "first")
        .add("other.xml", "o")
        .add("dup.xml", "second");
    auto pkg = OpcPackage::open(z.build());
    ASSERT_TRUE(pkg) << pkg.error().message();
    {
        pdf_kiln::log::Capture cap;
        // A wrong CRC on an entry with data is logged at trace level and the data is still
        // returned.
        EXPECT_EQ(text_of(*pkg->read_part(pn("/crc.xml"))), "<data/>");
        EXPECT_EQ(cap.count(pdf_kiln::log::Level::Trace,
                            "read_zip_entry 'crc.xml': ignoring CRC mismatch"),
                  1u);
    }
    // For an empty stored entry the wrong CRC is not passed over: the read fails with an I/O
    // error.
    auto empty = pkg->read_part(pn("/empty.bin"));
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().kind(), CoreError::Kind::Io);
    // An encrypted entry is reported as missing when read, though part_names still lists it.
    EXPECT_EQ(pkg->read_part(pn("/secret.xml")).error().message(),
              "missing required part: secret.xml");
    // A repeated name keeps its first place and reads its last data.
    EXPECT_EQ(names_of(pkg->part_names()),
              (std::vector<std::string>{"/crc.xml", "/empty.bin", "/secret.xml", "/dup.xml",
                                        "/other.xml"}));
    EXPECT_EQ(text_of(*pkg->read_part(pn("/dup.xml"))), "second");
}

TEST(OpcPackage, DecompressionIsCapped) {
    // Two entries of 0.75 MiB of zeros each: each passes a 1 MiB cap, both together do not.
    const std::string big((3u << 20) / 4, '\0');
    ZipBuilder z;
    z.add("[Content_Types].xml", "<Types/>").add("a.bin", big).add("b.bin", big);
    const auto bytes = z.build();
    EXPECT_LT(bytes.size(), 20000u); // a small file that expands a lot
    {
        CapScope cap("1");
        auto pkg = OpcPackage::open(bytes);
        ASSERT_TRUE(pkg);
        ASSERT_TRUE(pkg->read_part(pn("/a.bin")));
        // One copy is 786,432 bytes, under the cap of 1,048,576. Were the second read counted
        // again, the total would be 1,572,864 and this line would fail.
        ASSERT_TRUE(pkg->read_part(pn("/a.bin"))); // reading again counts once
        auto b = pkg->read_part(pn("/b.bin"));
        ASSERT_FALSE(b);
        EXPECT_EQ(b.error().kind(), CoreError::Kind::LimitExceeded);
        EXPECT_NE(b.error().message().find("in total when part 'b.bin' is read"),
                  std::string::npos);
        // The archive keeps the failure for readers that pass over parts they cannot read.
        ASSERT_TRUE(pkg->archive().limit_failure());
        EXPECT_EQ(*pkg->archive().limit_failure(), b.error());
    }
    {
        CapScope cap("0");
        auto pkg = OpcPackage::open(bytes);
        ASSERT_FALSE(pkg); // even "[Content_Types].xml" is over a zero cap
        EXPECT_NE(pkg.error().message().find("decompresses to more than 0 bytes"),
                  std::string::npos);
    }
}

// Matching goes by leading bytes, and "png" is also the answer for unknown or empty data. "GIF89"
// is one byte short of a full GIF signature and so falls back to it.
TEST(OpcPackage, DetectImageExtension) {
    auto ext = [](std::string_view s) {
        return std::string(detect_image_extension(
            std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size())));
    };
    EXPECT_EQ(ext("BM"), "bmp");
    EXPECT_EQ(ext("\xFF\xD8\xFF"), "jpeg");
    EXPECT_EQ(ext("GIF89"), "png");
    EXPECT_EQ(ext("GIF87a"), "gif");
    EXPECT_EQ(ext(""), "png");
    // The explicit length is needed because the literal contains zero bytes; built from a plain
    // pointer, the view would end at the first one.
    EXPECT_EQ(ext(std::string_view("\x01\x00\x00\x00", 4)), "emf");
    EXPECT_EQ(ext("\xD7\xCD\xC6\x9A"), "wmf");
    EXPECT_EQ(ext(std::string_view("II*\0", 4)), "tiff");
    EXPECT_EQ(ext(std::string_view("MM\0*", 4)), "tiff");
    EXPECT_EQ(ext("\x89PNG"), "png");
}

// Parts come first in the order they were added, then the relationships of each source part, then
// the package relationships, and the content types last. Relationship ids are numbered per source
// part, so "/word/footnotes.xml" starts again at rId1, and its relationships are written although
// that part was never added.
TEST(OpcWriter, EntriesOrderOptionsAndRelationships) {
    auto w = OpcWriter::create();
    ASSERT_TRUE(w);
    const std::string od =
        "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
    EXPECT_EQ(w->add_part_relationship("/word/document.xml", "t/styles", "styles.xml"), "rId1");
    EXPECT_EQ(w->add_part_relationship("/word/document.xml", "t/footnotes", "footnotes.xml"),
              "rId2");
    EXPECT_EQ(w->add_part_relationship("/word/footnotes.xml", "t/x", "x.xml"), "rId1");
    ASSERT_TRUE(w->add_part(pn("/word/document.xml"), "doc/type", std::string_view("<doc/>")));
    w->package_rels.add_internal(od, "word/document.xml");
    auto dup = w->add_part(pn("/word/document.xml"), "doc/type", std::string_view("<again/>"));
    ASSERT_FALSE(dup);
    EXPECT_EQ(dup.error().message(), "ZIP error: Duplicate filename: word/document.xml");
    // Both fonts are called Arial; the running number in the file name keeps their entries apart.
    ASSERT_TRUE(w->add_embedded_fonts("/ppt/fonts/", {{"Arial", {1, 2}}, {"Arial", {3}}}));
    auto bytes = w->finish();
    ASSERT_TRUE(bytes) << bytes.error().message();

    const auto entries = inspect(*bytes);
    std::vector<std::string> names;
    for (const auto& e : entries) {
        names.push_back(e.name);
        EXPECT_EQ(e.method, ZIP_CM_DEFLATE) << e.name;
        // A DOS date packs years since 1980, month and day as year << 9 | month << 5 | day, so
        // 0x21 is 1 January 1980. A fixed stamp is needed for equal input to give equal bytes.
        EXPECT_EQ(e.dos_date, 0x21) << e.name;
        EXPECT_EQ(e.dos_time, 0) << e.name;
        // The upper 16 bits hold the Unix mode: a regular file, readable and writable by its owner
        // and readable by others.
        EXPECT_EQ(e.attributes, 0100644u << 16) << e.name;
    }
    EXPECT_EQ(names, (std::vector<std::string>{
                         "word/document.xml", "ppt/fonts/font_1_Arial.ttf",
                         "ppt/fonts/font_2_Arial.ttf", "word/_rels/document.xml.rels",
                         "word/_rels/footnotes.xml.rels", "_rels/.rels", "[Content_Types].xml"}));

    auto pkg = OpcPackage::open(*bytes);
    ASSERT_TRUE(pkg) << pkg.error().message();
    EXPECT_EQ(pkg->main_document_part()->str(), "/word/document.xml");
    EXPECT_EQ(pkg->read_rels_for(pn("/word/document.xml"))->size(), 2u);
    EXPECT_EQ(pkg->read_rels_for(pn("/word/footnotes.xml"))->get("rId1")->target, "x.xml");
    // The duplicate's Override was recorded before the refusal.
    const std::string ct = text_of(*pkg->read_part(pn("/[Content_Types].xml")));
    size_t n = 0;
    for (size_t p = ct.find("/word/document.xml"); p != std::string::npos;
         p = ct.find("/word/document.xml", p + 1))
        ++n;
    EXPECT_EQ(n, 2u);
    EXPECT_NE(ct.find(R"(<Default Extension="ttf" ContentType="application/x-font-ttf"/>)"),
              std::string::npos);
}

TEST(OpcWriter, EmptyPackageFailuresAndDeterminism) {
    // A writer with nothing added still yields a package that opens, which requires a content
    // types entry.
    auto empty = OpcWriter::create()->finish();
    ASSERT_TRUE(empty);
    auto pkg = OpcPackage::open(*empty);
    ASSERT_TRUE(pkg);
    EXPECT_TRUE(pkg->package_rels().empty());
    EXPECT_TRUE(pkg->part_names().empty());

    auto bad_source = OpcWriter::create();
    // The source name is not checked here; the error appears only at finish.
    bad_source->add_part_relationship("no-slash", "t", "x");
    EXPECT_EQ(bad_source->finish().error().kind(), CoreError::Kind::InvalidPartName);
    auto root = OpcWriter::create();
    // The root is refused as a source at finish too, but with a ZIP error. Package relationships
    // are added through package_rels instead.
    root->add_part_relationship("/", "t", "x");
    EXPECT_EQ(root->finish().error().kind(), CoreError::Kind::Zip);

    // A part handed over as text (taken without a copy) is stored as one given as bytes.
    auto build = [](bool as_text) {
        auto w = OpcWriter::create();
        if (as_text)
            (void)w->add_part(pn("/a.xml"), "t", std::string("<a/>"));
        else
            (void)w->add_part(pn("/a.xml"), "t", std::string_view("<a/>"));
        w->add_part_relationship("/a.xml", "t", "b.xml");
        w->add_part_relationship("/c.xml", "t", "b.xml");
        return *w->finish();
    };
    // Two separate writers given the same calls must produce identical bytes, relationship entries
    // included.
    EXPECT_EQ(build(false), build(false));
    EXPECT_EQ(build(true), build(false));
    auto twice = OpcWriter::create();
    ASSERT_TRUE(twice->add_named_part("/a.xml", "t", std::string("<a/>")));
    EXPECT_EQ(twice->add_named_part("/a.xml", "t", std::string("<b/>")).error().message(),
              "ZIP error: Duplicate filename: a.xml");

    EXPECT_EQ(sanitize_font_file_name("Liberation Sans"), "Liberation_Sans");
    EXPECT_EQ(sanitize_font_file_name("Noto Sans CJK SC-Regular"), "Noto_Sans_CJK_SC-Regular");
    // The two bytes of the accented letter become a single underscore, so replacement works by
    // character and not by byte.
    EXPECT_EQ(sanitize_font_file_name("\xC3\x84rial"), "_rial");
    // Names are cut to 40 characters.
    EXPECT_EQ(sanitize_font_file_name(std::string(50, 'x')), std::string(40, 'x'));
    EXPECT_EQ(sanitize_font_file_name(""), "");
}

// A text deflated as it is written, piece by piece, is stored as libzip stores the same text
// handed over whole: the package's bytes are the same, empty pieces, an empty text, and text
// that compresses well or poorly alike.
TEST(OpcWriter, APartDeflatedInPiecesIsStoredAsTheTextWhole) {
    std::string large(300'000, 'x');
    // Sprinkles changing letters into a long run of x, giving a text that compresses well but is
    // not uniform.
    for (size_t i = 0; i < large.size(); i += 7) large[i] = static_cast<char>('a' + i % 26);
    std::string varied;
    uint32_t r = 1;
    while (varied.size() < 700'000) {
        // A generator with a fixed seed, so the text is the same on each run; the unsigned product
        // wraps by definition. The literal has 48 characters, so % 48 never reaches its
        // terminating zero.
        r = r * 1103515245u + 12345u;
        varied += "<w:r><w:t>lorem ipsum dolor sit amet</w:t></w:r>"[(r >> 16) % 48];
    }
    // Having no pieces and having one empty piece are separate cases. In the last one the cuts
    // fall after 1 and after 400,001 characters, so the pieces join up to the whole text again.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {""},
        {"", "<a", "", "/>", ""},
        {"short"},
        {large.substr(0, 100'000), "<", large.substr(100'000), "", "/>"},
        {varied.substr(0, 1), varied.substr(1, 400'000), varied.substr(400'001)},
    };
    const auto deflated = [](const std::vector<std::string>& pieces) {
        DeflatedText d;
        for (const auto& p : pieces) d.append(p);
        return d;
    };
    for (const auto& pieces : cases) {
        std::string joined;
        for (const auto& p : pieces) joined += p;
        auto whole = OpcWriter::create();
        ASSERT_TRUE(whole->add_named_part("/a.xml", "t", std::string(joined)));
        // The part that follows shows that later entries also come out the same after a part
        // deflated in pieces.
        ASSERT_TRUE(whole->add_named_part("/b.xml", "t", std::string("<b/>")));
        auto split = OpcWriter::create();
        ASSERT_TRUE(split->add_named_part("/a.xml", "t", deflated(pieces)));
        ASSERT_TRUE(split->add_named_part("/b.xml", "t", std::string("<b/>")));
        const auto a = whole->finish();
        const auto b = split->finish();
        ASSERT_TRUE(a && b);
        EXPECT_EQ(*a, *b) << joined.size();
        auto pkg = OpcPackage::open(*b);
        ASSERT_TRUE(pkg);
        EXPECT_EQ(text_of(*pkg->read_part(pn("/a.xml"))), joined);
    }
    auto twice = OpcWriter::create();
    ASSERT_TRUE(twice->add_named_part("/a.xml", "t", std::string("<a/>")));
    // The overload for deflated text keeps the same rules as the one for strings: a repeated name
    // is refused, and so is a name without its leading slash.
    EXPECT_EQ(twice->add_named_part("/a.xml", "t", deflated({"<b/>"})).error().message(),
              "ZIP error: Duplicate filename: a.xml");
    EXPECT_EQ(twice->add_named_part("a.xml", "t", deflated({"<b/>"})).error().kind(),
              CoreError::Kind::InvalidPartName);
}

// The extension is cut at the last dot, then a "font_" prefix, its digits and the next underscore
// are removed. An empty run of digits counts, so "font__Arial" gives "Arial", but "font_x_Arial"
// has a letter there and "font_12" lacks the second underscore, so both stay whole.
TEST(OpcWriter, FontNameFromPartNameUndoesTheWritersNaming) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"font_3_Arial Bold.ttf", "Arial Bold"},
        {"font_12_Courier New.otf", "Courier New"},
        {"Calibri.ttf", "Calibri"},
        {"font_x_Arial.ttf", "font_x_Arial"},
        {"font__Arial.ttf", "Arial"},
        {"font_12.ttf", "font_12"},
        {"font_1_.ttf", ""},
        {".ttf", ""},
        {"noext", "noext"},
        {"a.b.ttf", "a.b"},
    };
    for (const auto& [file, name] : cases) EXPECT_EQ(font_name_from_part_name(file), name) << file;
}
