// The fast routes against the general parser, over generated content streams and the page
// contents of PDFs written by Ghostscript, cairo and the sample corpus. Each route must give
// the general parser's operators, filtered and adjusted only by the documented differences:
// the path route leaves out text objects, colour spaces and the other skipped operators and
// expands s; the text routes leave out graphics-only operators, inline images and q blocks
// of graphics-only operators outside text objects, and keep of the fill colour operators at
// the top level only those still in effect at the next operator they hand on.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "content/parser.hpp"
#include "content/path_parser.hpp"
#include "content/streaming.hpp"
#include "content/text_scanner.hpp"
#include "log.hpp"
#include "support/corpus.hpp"

namespace pdf_kiln::content {
namespace {

namespace fs = std::filesystem;
using K = OperatorKind;
using Ops = std::vector<Operator>;

// --- Models of the routes over the general parser's list -----------------------------------

bool graphics_only(const Operator& op) {
    const auto k = static_cast<int>(op.kind);
    if (k >= 18 && k <= 29) return true; // colours and colour spaces
    if (k >= 33 && k <= 49) return true; // path construction, painting, clipping
    if (k >= 50 && k <= 56) return true; // line style, intent, flatness
    if (op.kind == K::PaintShading) return true;
    return op.is_other("s");
}

bool path_skips(const Operator& op) {
    const auto k = static_cast<int>(op.kind);
    if (k <= 14 || op.kind == K::EndText) return true; // text operators outside text objects
    if (k >= 24 && k <= 29) return true;               // colour spaces, sc, scn
    return op.kind == K::SetRenderingIntent || op.kind == K::PaintShading ||
           op.kind == K::SetFlatness || op.is_other("EI");
}

Ops model_path(const Ops& general) {
    Ops out;
    bool in_text = false;
    for (const Operator& op : general) {
        if (in_text) {
            in_text = op.kind != K::EndText;
            continue;
        }
        if (op.kind == K::BeginText) {
            in_text = true;
        } else if (op.is_other("s")) {
            out.push_back(Operator::simple(K::ClosePath));
            out.push_back(Operator::simple(K::Stroke));
        } else if (!path_skips(op)) {
            out.push_back(op);
        }
    }
    return out;
}

// 1: the operator chooses a fill colour space; 2: it sets a colour in the current one.
int fill_colour_kind(const Operator& op) {
    switch (op.kind) {
    case K::SetFillGray:
    case K::SetFillRgb:
    case K::SetFillCmyk:
    case K::SetFillColorSpace: return 1;
    case K::SetFillColor:
    case K::SetFillColorN: return 2;
    default: return 0;
    }
}

Ops model_text(const Ops& general) {
    Ops out;
    bool in_text = false;
    const size_t n = general.size();
    size_t i = 0;
    // The fill colour set at the top level since the last operator handed on: the last space
    // chosen and the colour set in it after, handed on before the next operator that is.
    std::optional<Operator> fill_space, fill_value;
    const auto hand_on_fill = [&] {
        if (fill_space) out.push_back(*fill_space);
        if (fill_value) out.push_back(*fill_value);
        fill_space.reset();
        fill_value.reset();
    };
    while (i < n) {
        const Operator& op = general[i];
        if (in_text) {
            in_text = op.kind != K::EndText;
            out.push_back(op);
            ++i;
            continue;
        }
        if (const int kind = fill_colour_kind(op)) {
            if (kind == 1) {
                fill_space = op;
                fill_value.reset();
            } else {
                fill_value = op;
            }
            ++i;
            continue;
        }
        if (op.kind == K::InlineImage) {
            hand_on_fill();
            ++i;
        } else if (graphics_only(op)) {
            ++i;
        } else if (op.kind == K::BeginText) {
            hand_on_fill();
            in_text = true;
            out.push_back(op);
            ++i;
        } else if (op.kind == K::SaveState) {
            int depth = 0;
            size_t j = i;
            bool closed = false;
            for (; j < n; ++j) {
                const Operator& k = general[j];
                if (k.kind == K::SaveState) {
                    ++depth;
                } else if (k.kind == K::RestoreState) {
                    if (--depth == 0) {
                        closed = true;
                        break;
                    }
                } else if (k.kind != K::ConcatMatrix && k.kind != K::SetExtGState &&
                           !graphics_only(k)) {
                    break;
                }
            }
            if (closed) {
                i = j + 1;
            } else if (j >= n) {
                i = n;
            } else { // a block that matters is replayed whole up to the operator that made it
                     // matter
                hand_on_fill();
                out.insert(out.end(), general.begin() + static_cast<std::ptrdiff_t>(i),
                           general.begin() + static_cast<std::ptrdiff_t>(j));
                i = j;
            }
        } else {
            hand_on_fill();
            out.push_back(op);
            ++i;
        }
    }
    hand_on_fill();
    return out;
}

// --- Comparison with a float tolerance (numbers are parsed by different routines) ----------

bool close(float a, float b) {
    return a == b || std::fabs(a - b) <= 1e-6f * std::max(std::fabs(a), std::fabs(b));
}

bool close(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!close(a[i], b[i])) return false;
    return true;
}

// With `bare_paths`, a path operator may come as its kind alone, as the streaming route gives
// those of the blocks it reads again for their text.
bool same(const Operator& a, const Operator& b, bool bare_paths = false) {
    if (bare_paths && a.kind == b.kind && draws_path_only(b.kind) &&
        std::holds_alternative<NoPayload>(b.payload))
        return true;
    if (a.kind != b.kind || a.payload.index() != b.payload.index()) return false;
    if (const auto* n = std::get_if<Numbers>(&a.payload)) {
        for (int i = 0; i < number_count(a.kind); ++i)
            if (!close(n->v[static_cast<size_t>(i)], b.nums().v[static_cast<size_t>(i)]))
                return false;
        return true;
    }
    if (const auto* c = std::get_if<ColorValue>(&a.payload))
        return close(c->components, b.color().components) && c->pattern == b.color().pattern;
    if (const auto* f = std::get_if<FontValue>(&a.payload))
        return f->name == b.font().name && close(f->size, b.font().size);
    if (const auto* s = std::get_if<SpacedText>(&a.payload))
        return s->text == b.spaced_text().text &&
               close(s->word_spacing, b.spaced_text().word_spacing) &&
               close(s->char_spacing, b.spaced_text().char_spacing);
    if (const auto* t = std::get_if<TextArray>(&a.payload)) {
        const auto& u = b.text_array().elements;
        if (t->elements.size() != u.size()) return false;
        for (size_t i = 0; i < u.size(); ++i)
            if (t->elements[i].kind != u[i].kind || t->elements[i].text != u[i].text ||
                !close(t->elements[i].offset, u[i].offset))
                return false;
        return true;
    }
    return a == b;
}

// Empty when equal, else a description of the first difference.
std::string compare(const Ops& expected, const Ops& actual, bool bare_paths = false) {
    const size_t n = std::min(expected.size(), actual.size());
    for (size_t i = 0; i < n; ++i)
        if (!same(expected[i], actual[i], bare_paths))
            return fmt::format("operator {}: expected {}, got {}", i, expected[i].debug(),
                               actual[i].debug());
    if (expected.size() != actual.size())
        return fmt::format("expected {} operators, got {} (next: {})", expected.size(),
                           actual.size(),
                           expected.size() > n ? expected[n].debug() : actual[n].debug());
    return {};
}

Ops streamed(ByteView content) {
    Ops out;
    auto s = parse_region_streaming(content, [&](Operator op) -> Status {
        out.push_back(std::move(op));
        return {};
    });
    EXPECT_TRUE(s);
    return out;
}

// The streaming route with a consumer that reads each operator where it lies, as the text
// extractor does, so that the route reuses the room of its strings and arrays.
Ops streamed_in_place(ByteView content) {
    Ops out;
    auto s = parse_region_streaming(content, [&](Operator&& op) -> Status {
        out.push_back(op);
        return {};
    });
    EXPECT_TRUE(s);
    return out;
}

// Runs every route over `content`; returns the mismatches.
std::vector<std::string> check_routes(ByteView content) {
    std::vector<std::string> problems;
    const Ops general = parse_content_stream(content);
    if (auto d = compare(model_path(general), parse_content_stream_fast(content)); !d.empty())
        problems.push_back("path route: " + d);
    const Ops text_model = model_text(general);
    if (auto d = compare(text_model, parse_text_operators(content)); !d.empty())
        problems.push_back("text list route: " + d);
    if (auto d = compare(text_model, streamed(content), true); !d.empty())
        problems.push_back("streaming route: " + d);
    if (auto d = compare(text_model, streamed_in_place(content), true); !d.empty())
        problems.push_back("streaming route read in place: " + d);
    return problems;
}

// --- Generated content ----------------------------------------------------------------------

class Generator {
public:
    explicit Generator(uint32_t seed) : rng_(seed) {}

    std::string stream(size_t items) {
        std::string s;
        for (size_t i = 0; i < items; ++i) item(s, 0);
        return s;
    }

private:
    int pick(int n) { return static_cast<int>(rng_() % static_cast<uint32_t>(n)); }
    std::string num() {
        switch (pick(4)) {
        case 0: return std::to_string(pick(1000));
        case 1: return fmt::format("{}.{}", pick(600), pick(100));
        case 2: return fmt::format("-{}.{:02}", pick(50), pick(100));
        default: return fmt::format(".{}", pick(1000));
        }
    }
    std::string nums(int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += num() + (pick(5) ? " " : "\n");
        return s;
    }
    std::string text() {
        static const char* words[] = {"(Hello)",      "(a\\(b\\)c)",  "(x\\nz)",
                                      "(\\101\\102)", "<48656c6c6f>", "(nested (paren) ok)",
                                      "()",           "(tab\\tline)"};
        return words[pick(8)];
    }

    // A string of `length` bytes, shown as hex (odd digit counts and spaces included) or as
    // a literal with escapes, so that strings run past the room kept from earlier ones.
    std::string long_text(int length) {
        std::string s;
        if (pick(2)) {
            s = "<";
            for (int i = 0; i < length; ++i) {
                s += fmt::format("{:02x}", pick(256));
                if (pick(6) == 0) s += ' ';
            }
            if (pick(3) == 0) s += "a";
            return s + ">";
        }
        s = "(";
        static const char* escapes[] = {"\\n", "\\(", "\\)", "\\\\", "\\101", "\\7", "\\t"};
        for (int i = 0; i < length; ++i)
            s += pick(8) ? std::string(1, char('a' + pick(26))) : escapes[pick(7)];
        return s + ")";
    }
    // A TJ array of any length, numbers and strings short and long in any order.
    std::string text_array() {
        std::string s = "[";
        const int n = pick(40);
        for (int i = 0; i < n; ++i) {
            s += pick(3) ? long_text(pick(4) ? 1 + pick(3) : pick(40)) : num();
            if (pick(2)) s += ' ';
        }
        return s + "] TJ\n";
    }

    void text_object(std::string& s) {
        s += "BT\n";
        const int n = 1 + pick(8);
        for (int i = 0; i < n; ++i) {
            switch (pick(16)) {
            case 14: s += text_array(); break;
            case 15: s += long_text(pick(60)) + (pick(2) ? " Tj\n" : " '\n"); break;
            case 0: s += fmt::format("/F{} {} Tf\n", pick(4), 1 + pick(30)); break;
            case 1: s += nums(2) + "Td\n"; break;
            case 2: s += nums(6) + "Tm\n"; break;
            case 3: s += text() + " Tj\n"; break;
            case 4: s += fmt::format("[{} {} {}] TJ\n", text(), -pick(500), text()); break;
            case 5: s += "T*\n"; break;
            case 6: s += text() + " '\n"; break;
            case 7: s += nums(2) + text() + " \"\n"; break;
            case 8:
                s += num() + (pick(2) ? " Tc " : " Tw ") + num() + " TL " + num() + " Ts 90 Tz\n";
                break;
            case 9: s += fmt::format("{} Tr\n", pick(8)); break;
            case 10: s += nums(3) + "rg " + nums(1) + "G\n"; break;
            case 11:
                s += fmt::format("/Span <</MCID {}>> BDC {} Tj EMC\n", pick(20), text());
                break;
            case 12: s += nums(2) + "TD q 1 0 0 1 2 2 cm Q\n"; break;
            default: s += "/CS1 cs " + nums(1) + "sc\n"; break;
            }
        }
        s += "ET\n";
    }

    void path(std::string& s) {
        s += nums(2) + "m\n";
        const int n = 1 + pick(6);
        for (int i = 0; i < n; ++i) {
            switch (pick(5)) {
            case 0: s += nums(2) + "l\n"; break;
            case 1: s += nums(6) + "c\n"; break;
            case 2: s += nums(4) + (pick(2) ? "v\n" : "y\n"); break;
            case 3: s += nums(4) + "re\n"; break;
            default: s += "h\n"; break;
            }
        }
        static const char* paints[] = {"S",  "s", "f",  "F", "f*",  "B",
                                       "B*", "b", "b*", "n", "W n", "W* n"};
        s += std::string(paints[pick(12)]) + "\n";
    }

    void state(std::string& s) {
        switch (pick(11)) {
        case 0: s += nums(3) + "rg " + nums(3) + "RG\n"; break;
        case 1: s += nums(1) + "g " + nums(1) + "G\n"; break;
        case 2: s += nums(4) + "k " + nums(4) + "K\n"; break;
        case 3: s += "/Cs2 cs " + nums(3) + "sc /Cs3 CS " + nums(1) + "SC\n"; break;
        case 4: s += "/Pattern cs /P0 scn " + nums(2) + "/P1 SCN\n"; break;
        case 5: s += nums(1) + "w [" + nums(2) + "] " + num() + " d\n"; break;
        case 6: s += fmt::format("{} J {} j {} M\n", pick(3), pick(3), 1 + pick(10)); break;
        case 7: s += "/Perceptual ri " + nums(1) + "i\n"; break;
        case 8: s += "/GS1 gs\n"; break;
        case 9: s += nums(6) + "cm\n"; break;
        default: s += "/Sh0 sh\n"; break;
        }
    }

    void item(std::string& s, int depth) {
        switch (pick(depth < 3 ? 10 : 8)) {
        case 0:
        case 1: text_object(s); break;
        case 2:
        case 3: path(s); break;
        case 4: state(s); break;
        case 5: s += fmt::format("/Im{} Do\n", pick(5)); break;
        case 6:
            if (pick(2))
                s += "/Artifact BMC\n";
            else
                s += fmt::format("/P <</MCID {}>> BDC\n", pick(9));
            item(s, depth + 1);
            s += "EMC\n";
            break;
        case 7: s += "BI /W 4 /H 1 /BPC 8 /CS /G ID ab12 EI\n"; break;
        default: {
            s += "q\n";
            const int n = 1 + pick(5);
            for (int i = 0; i < n; ++i) item(s, depth + 1);
            s += "Q\n";
            break;
        }
        }
    }

    std::mt19937 rng_;
};

TEST(ContentDifferential, GeneratedStreams) {
    size_t operators = 0, path_ops = 0, text_ops = 0;
    for (uint32_t seed = 1; seed <= 400; ++seed) {
        const std::string content = Generator(seed).stream(5 + seed % 40);
        operators += parse_content_stream(as_bytes(content)).size();
        path_ops += parse_content_stream_fast(as_bytes(content)).size();
        text_ops += parse_text_operators(as_bytes(content)).size();
        for (const auto& p : check_routes(as_bytes(content)))
            ADD_FAILURE() << "seed " << seed << ": " << p << "\n" << content;
    }
    // Every route kept a good share: the comparisons above were not over empty lists.
    EXPECT_GT(operators, 10000u);
    EXPECT_GT(path_ops, operators / 4);
    EXPECT_GT(text_ops, operators / 4);
}

// Content cut short anywhere (inside a string, a hex string, a number, an array, an inline
// image, a comment or an operator name) is read without reading past its end, and a consumer
// that reads the operators in place gets what one taking them over gets.
TEST(ContentDifferential, StreamsCutShortAnywhere) {
    for (uint32_t seed = 1; seed <= 4; ++seed) {
        const std::string content = "% a comment\n" + Generator(seed * 7919).stream(10);
        for (size_t cut = 0; cut <= content.size(); ++cut) {
            // A copy of its own, so that reading past the cut is a fault the checkers see.
            const Bytes prefix(content.begin(), content.begin() + static_cast<std::ptrdiff_t>(cut));
            if (auto d = compare(streamed(prefix), streamed_in_place(prefix)); !d.empty())
                ADD_FAILURE() << "seed " << seed << ", cut at " << cut << ": " << d << "\n"
                              << content.substr(0, cut);
        }
    }
}

// --- Page contents of real files ------------------------------------------------------------

std::optional<std::string> run(const std::string& command) {
    FILE* p = popen(command.c_str(), "r");
    if (!p) return std::nullopt;
    std::string out;
    char buf[65536];
    size_t got;
    while ((got = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, got);
    if (pclose(p) != 0) return std::nullopt;
    return out;
}

bool have(const std::string& tool) {
    return run("command -v " + tool + " >/dev/null 2>&1 && echo y").value_or("") == "y\n";
}

std::string quoted(const fs::path& p) {
    std::string s = "'";
    for (char c : p.string()) s += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return s + "'";
}

// The decoded content streams of the first `max_pages` pages, through qpdf.
std::vector<std::string> page_contents(const fs::path& pdf, size_t max_pages, size_t max_bytes) {
    std::vector<std::string> out;
    auto pages = run("timeout 20 qpdf --show-pages " + quoted(pdf) + " 2>/dev/null");
    if (!pages) return out;
    std::istringstream in(*pages);
    std::string line;
    size_t page = 0;
    while (std::getline(in, line)) {
        if (line.rfind("page ", 0) == 0 && ++page > max_pages) break;
        unsigned id = 0;
        if (line.rfind("    ", 0) != 0 || std::sscanf(line.c_str(), " %u 0 R", &id) != 1) continue;
        auto data = run(
            fmt::format("timeout 20 qpdf --show-object={} --filtered-stream-data {} 2>/dev/null",
                        id, quoted(pdf)));
        if (data && !data->empty() && data->size() <= max_bytes) out.push_back(std::move(*data));
    }
    return out;
}

class TempDir {
public:
    TempDir() {
        path_ = fs::temp_directory_path() /
                fmt::format("kiln-content-{}-{}", getpid(), std::random_device{}());
        fs::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

size_t check_file(const fs::path& pdf, size_t max_pages, size_t max_bytes) {
    size_t streams = 0;
    for (const auto& content : page_contents(pdf, max_pages, max_bytes)) {
        ++streams;
        for (const auto& p : check_routes(as_bytes(content))) ADD_FAILURE() << pdf << ": " << p;
    }
    return streams;
}

TEST(ContentDifferential, GhostscriptPages) {
    if (!have("gs") || !have("qpdf")) GTEST_SKIP() << "gs or qpdf not installed";
    TempDir dir;
    std::ofstream ps(dir.path() / "in.ps");
    ps << "%!PS\n/Helvetica findfont 14 scalefont setfont\n";
    for (int page = 0; page < 3; ++page) {
        for (int i = 0; i < 30; ++i)
            ps << fmt::format("72 {} moveto (Line {} of page {} with (parens) and text) show\n",
                              750 - i * 22, i, page);
        ps << "gsave 0.5 0 0 setrgbcolor newpath 100 100 moveto 200 300 250 50 400 200 curveto "
              "closepath fill grestore\n";
        ps << "gsave [4 2] 0 setdash 3 setlinewidth newpath 50 50 moveto 550 50 lineto stroke "
              "grestore\n";
        ps << "gsave newpath 300 300 100 0 360 arc clip 0 0 1 setrgbcolor 200 200 200 200 rectfill "
              "grestore\n";
        ps << "/Times-Italic findfont 20 scalefont setfont 0 1 0 setrgbcolor 300 600 moveto 30 "
              "rotate (Rotated) show\n";
        ps << "showpage\n";
    }
    ps.close();
    const fs::path pdf = dir.path() / "gs.pdf";
    ASSERT_TRUE(
        run(fmt::format("gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -sOutputFile={} {} 2>&1",
                        quoted(pdf), quoted(dir.path() / "in.ps"))));
    EXPECT_EQ(check_file(pdf, 10, 1 << 22), 3u);
}

TEST(ContentDifferential, CairoPages) {
    if (!have("qpdf") || !run("/usr/bin/python3 -c 'import cairo' 2>/dev/null"))
        GTEST_SKIP() << "python3-cairo not installed";
    TempDir dir;
    const fs::path pdf = dir.path() / "cairo.pdf";
    const std::string script = R"PY(
import cairo, sys, math
s = cairo.PDFSurface(sys.argv[1], 595, 842)
c = cairo.Context(s)
for page in range(2):
    c.select_font_face("Sans", cairo.FONT_SLANT_NORMAL, cairo.FONT_WEIGHT_BOLD)
    c.set_font_size(12)
    for i in range(25):
        c.move_to(50, 40 + i * 30)
        c.show_text("Cairo line %d (page %d) with some text" % (i, page))
    c.set_source_rgb(0.2, 0.4, 0.8)
    c.set_line_width(2.5)
    c.set_dash([6, 3], 1)
    c.move_to(10, 10); c.curve_to(100, 200, 300, 10, 500, 300); c.stroke()
    c.set_dash([])
    c.arc(300, 500, 80, 0, 2 * math.pi); c.clip()
    c.rectangle(200, 400, 200, 200); c.set_source_rgba(1, 0, 0, 0.5); c.fill()
    c.reset_clip()
    img = cairo.ImageSurface(cairo.FORMAT_RGB24, 4, 4)
    c.set_source_surface(img, 20, 20); c.paint()
    c.show_page()
s.finish()
)PY";
    std::ofstream(dir.path() / "make.py") << script;
    ASSERT_TRUE(run(
        fmt::format("/usr/bin/python3 {} {} 2>&1", quoted(dir.path() / "make.py"), quoted(pdf))));
    EXPECT_GE(check_file(pdf, 10, 1 << 22), 2u);
}

TEST(ContentDifferential, SampleCorpusPages) {
    auto files = kiln_test::corpus_files("pdf", {".pdf"});
    if (files.empty()) GTEST_SKIP() << "sample corpus not available";
    if (!have("qpdf")) GTEST_SKIP() << "qpdf not installed";
    log::set_max_level(log::Level::Error);
    // A spread-out sample keeps the run short under the sanitizers.
    const size_t step = std::max<size_t>(1, files.size() / 40);
    size_t streams = 0;
    for (size_t i = 0; i < files.size(); i += step) streams += check_file(files[i], 2, 1 << 21);
    log::set_max_level(log::Level::Warn);
    EXPECT_GT(streams, 0u);
}

} // namespace
} // namespace pdf_kiln::content
