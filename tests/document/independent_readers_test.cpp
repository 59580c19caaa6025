// Page count, media boxes and rotations of files written by independent producers (qpdf,
// mutool, Ghostscript) must equal what qpdf reports for the same files.
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "document/document.hpp"
#include "support/pdf_builder.hpp"
#include "support/print.hpp"
#include "support/tools.hpp"

namespace pdf_kiln {
namespace {

using json = nlohmann::json;

struct PageFacts {
    // Four zeros stand for a box that is absent or not an array, and 0 for a rotation that is
    // absent or not an integer.
    std::array<float, 4> media_box{};
    int32_t rotation = 0;
};

// Resolves "n g R" strings through qpdf's object map.
const json& resolve(const json& objects, const json& value) {
    // Anything that is not a reference, or names an object the map lacks, comes back unchanged.
    // "12 0 R" is looked up as "obj:12 0 R". The result refers into one of the two arguments, so
    // both must outlive it, and only one step is followed.
    if (value.is_string()) {
        const std::string s = value.get<std::string>();
        if (s.size() > 2 && s.ends_with(" R")) {
            auto it = objects.find("obj:" + s);
            if (it != objects.end()) {
                const json& entry = *it;
                if (entry.contains("value")) return entry["value"];
                // For a stream object qpdf nests the dictionary under "stream"; other objects have
                // a "value".
                if (entry.contains("stream")) return entry["stream"]["dict"];
            }
        }
    }
    return value;
}

// The value of `key` on the page or its nearest ancestor, following /Parent as qpdf lists it.
const json* inherited(const json& objects, const json& page, const std::string& key) {
    const json* node = &page;
    // The limit of 64 levels ends the walk when /Parent links form a loop.
    for (int depth = 0; depth < 64 && node && node->is_object(); ++depth) {
        // The nearest node that has the key decides, whatever type its value has. Page 7 of the
        // base document thus gets the 595.28 by 841.89 box of node 4, not the root's 612 by 792.
        if (node->contains(key)) return &resolve(objects, (*node)[key]);
        if (!node->contains("/Parent")) return nullptr;
        node = &resolve(objects, (*node)["/Parent"]);
    }
    return nullptr;
}

std::vector<PageFacts> qpdf_pages(const std::filesystem::path& file) {
    const auto r = kiln_test::run_command("qpdf --json --json-key=pages --json-key=qpdf " +
                                          kiln_test::shell_quote(file.string()));
    EXPECT_EQ(r.status, 0) << file;
    const json doc = json::parse(r.output);
    // The "qpdf" entry is an array of two: a header first, then the map of objects.
    const json& objects = doc["qpdf"][1];
    std::vector<PageFacts> out;
    for (const json& p : doc["pages"]) {
        const json& page = resolve(objects, p["object"]);
        PageFacts f;
        if (const json* box = inherited(objects, page, "/MediaBox"); box && box->is_array()) {
            for (size_t i = 0; i < 4 && i < box->size(); ++i) {
                const json& v = resolve(objects, (*box)[i]);
                // Narrowed to float, the type the document's boxes are compared in, so that
                // fractions such as 595.28 can be checked for exact equality.
                f.media_box[i] = v.is_number() ? static_cast<float>(v.get<double>()) : 0.0f;
            }
        }
        if (const json* rot = inherited(objects, page, "/Rotate");
            rot && rot->is_number_integer()) {
            // The remainder keeps the sign in C++, so -90 stays -90 and becomes 270 by adding 360.
            // 450 gives 90, and 45, not a multiple of 90, counts as 0.
            int64_t v = rot->get<int64_t>() % 360;
            if (v < 0) v += 360;
            f.rotation = v % 90 == 0 ? static_cast<int32_t>(v) : 0;
        }
        out.push_back(f);
    }
    return out;
}

// The pages come in the order 3, 7, 8, 9, 5, 10, 11, 13, which mixes leaves and subtrees under the
// root. Their rotations are 90, 180, 90, 90, 270, 0, 270 and 0.
std::string base_document() {
    kiln_test::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R 6 0 R] /Count 8 /MediaBox [0 0 612 792] "
                "/Rotate 90 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R >>");
    b.object(4, "<< /Type /Pages /Parent 2 0 R /Kids [7 0 R 8 0 R 9 0 R] /Count 3 /MediaBox [0 0 "
                "595.28 841.89] >>");
    // The box is an indirect array, so it has to be resolved before its numbers can be read.
    b.object(5, "<< /Type /Page /Parent 2 0 R /MediaBox 12 0 R /Rotate -90 >>");
    // An explicit /Rotate 0 must hide the root's 90 for the pages below, as page 10 shows.
    b.object(6, "<< /Type /Pages /Parent 2 0 R /Kids [10 0 R 11 0 R 13 0 R] /Count 3 /Rotate 0 >>");
    b.object(7, "<< /Type /Page /Parent 4 0 R /Rotate 180 >>");
    b.object(8, "<< /Type /Page /Parent 4 0 R /MediaBox [10 20 310.5 420.25] >>");
    b.object(9, "<< /Type /Page /Parent 4 0 R /Rotate 450 >>");
    b.object(10, "<< /Type /Page /Parent 6 0 R >>");
    b.object(11, "<< /Type /Page /Parent 6 0 R /Rotate 270 /MediaBox [0 0 200 100] >>");
    b.object(12, "[0 0 1000 500]");
    b.object(13, "<< /Type /Page /Parent 6 0 R /Rotate 45 >>");
    b.finish_classic();
    return b.str();
}

// Three pages of different sizes, the last with fractions; the first and third get a /Rotate
// through pdfmark and the second none.
const char* kPostScript = R"(%!PS
<< /PageSize [300 400] >> setpagedevice
/Helvetica findfont 12 scalefont setfont
10 10 moveto (page one) show
[ {ThisPage} << /Rotate 90 >> /PUT pdfmark
showpage
<< /PageSize [595 842] >> setpagedevice
/Helvetica findfont 12 scalefont setfont
10 10 moveto (page two) show
showpage
<< /PageSize [200.5 100.25] >> setpagedevice
/Helvetica findfont 12 scalefont setfont
10 10 moveto (three) show
[ {ThisPage} << /Rotate 270 >> /PUT pdfmark
showpage
)";

TEST(IndependentReaders, PagesAgreeWithQpdf) {
    // The expected values come from qpdf itself, so nothing can be compared without it. The other
    // two tools only add more files.
    if (!kiln_test::have_tool("qpdf")) GTEST_SKIP() << "qpdf not installed";
    kiln_test::TempDir dir;
    const auto base = dir / "base.pdf";
    kiln_test::write_file(base, base_document());
    const std::string in = kiln_test::shell_quote(base.string());

    // An empty command means the base file is read as it is. In the others "{out}" stands for the
    // output path, which is filled in just before the run.
    std::vector<std::pair<std::string, std::string>> producers = {
        {"base", ""},
        {"qpdf-objstm", "qpdf --object-streams=generate " + in + " {out}"},
        {"qpdf-qdf", "qpdf --qdf " + in + " {out}"},
        {"qpdf-linearized", "qpdf --linearize " + in + " {out}"},
    };
    if (kiln_test::have_tool("mutool")) {
        producers.push_back({"mutool-clean", "mutool clean -gg " + in + " {out}"});
        producers.push_back({"mutool-linearized", "mutool clean -l " + in + " {out}"});
    }
    if (kiln_test::have_tool("gs")) {
        kiln_test::write_file(dir / "pages.ps", kPostScript);
        // Turning automatic rotation off keeps Ghostscript from choosing a /Rotate by the
        // direction of the text.
        const std::string gs =
            "gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -dAutoRotatePages=/None ";
        producers.push_back({"gs-from-pdf", gs + "-sOutputFile={out} " + in});
        producers.push_back(
            {"gs-from-ps",
             gs + "-sOutputFile={out} " + kiln_test::shell_quote((dir / "pages.ps").string())});
    }
    for (const auto& [name, command] : producers) {
        std::filesystem::path file = base;
        if (!command.empty()) {
            file = dir / (name + ".pdf");
            std::string cmd = command;
            // Replaces the first "{out}" only, 5 characters long, so each command must contain it
            // exactly once.
            cmd.replace(cmd.find("{out}"), 5, kiln_test::shell_quote(file.string()));
            ASSERT_EQ(kiln_test::run_command(cmd).status, 0) << cmd;
        }
        const std::vector<PageFacts> expected = qpdf_pages(file);
        ASSERT_FALSE(expected.empty()) << name;
        auto doc = PdfDocument::open(PdfSource::memory(kiln_test::read_file(file)));
        ASSERT_TRUE(doc) << name << ": " << doc.error();
        auto count = (*doc)->page_count();
        ASSERT_TRUE(count) << name << ": " << count.error();
        // Must stop the test on a mismatch, because the loop below uses the expected count to
        // index the document's pages.
        ASSERT_EQ(*count, expected.size()) << name;
        for (size_t i = 0; i < expected.size(); ++i) {
            auto box = (*doc)->page_media_box(i);
            ASSERT_TRUE(box) << name << " page " << i << ": " << box.error();
            EXPECT_EQ(*box, expected[i].media_box) << name << " page " << i;
            EXPECT_EQ((*doc)->page_rotation(i).value(), expected[i].rotation)
                << name << " page " << i;
        }
    }
}

} // namespace
} // namespace pdf_kiln
