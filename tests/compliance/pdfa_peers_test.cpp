// PDF/A validation beside independent tools, on the sample corpus (skipped when it or the tools
// are absent): Ghostscript's PDF/A output validates compliant at the part it was made for, the
// same documents merely claimed by hand do not, and the findings on real documents agree with
// pdffonts, pdfinfo and pdfdetach. A few documents by
// default; KILN_PDFA_PEER_DOCS=N widens the run (0: all), and the table is printed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "compliance/pdfa_fixture.hpp"
#include "compliance/pdfa_validation.hpp"
#include "document/document.hpp"
#include "log.hpp"
#include "support/corpus.hpp"
#include "support/ghostscript_pdfa.hpp"
#include "support/print.hpp"
#include "support/tools.hpp"

namespace pdf_kiln::compliance {
namespace {

namespace fs = std::filesystem;

// Unset or empty keeps `fallback`. Text that does not start with a number reads as 0 and so, like
// a negative value, means no limit; "5x" reads as 5. The result is at least 1 for the fallbacks
// passed here, which the stride division in the poppler test relies on.
size_t documents_to_run(size_t fallback) {
    const char* env = std::getenv("KILN_PDFA_PEER_DOCS");
    if (!env || !*env) return fallback;
    const long n = std::strtol(env, nullptr, 10);
    return n <= 0 ? SIZE_MAX : static_cast<size_t>(n);
}

// Reads the whole file into memory before opening it. An open error becomes a null pointer and its
// text is dropped, so callers test the pointer first.
std::unique_ptr<PdfDocument> open_file(const fs::path& path) {
    auto doc = PdfDocument::open(PdfSource::memory(kiln_test::read_file(path)));
    return doc ? std::move(*doc) : nullptr;
}

// Documents spread over the corpus's folders, small enough for Ghostscript to convert quickly.
std::vector<fs::path> spread_sample(size_t count) {
    // Keyed by the last component of the parent path, so folders of the same name share one entry.
    // The map's sorted order fixes which folder is served first in each round.
    std::map<std::string, std::vector<fs::path>> by_folder;
    for (const fs::path& p : kiln_test::corpus_files("pdf", {".pdf"}))
        if (fs::file_size(p) < 1'500'000) by_folder[p.parent_path().filename()].push_back(p);
    std::vector<fs::path> out;
    // Each round takes at most one file per folder, so a small count still touches several folders
    // before any folder gives a second file.
    for (size_t round = 0; out.size() < count; ++round) {
        bool any = false;
        for (auto& [folder, files] : by_folder) {
            // A folder takes part in as many rounds as it has files, then drops out while larger
            // ones go on.
            if (round >= files.size()) continue;
            any = true;
            // The stride of 7 spreads the picks within a folder: with 10 files, rounds 0, 1 and 2
            // take indices 0, 7 and 4.
            out.push_back(files[(round * 7) % files.size()]);
            // The outer condition is tested only between rounds, so the count has to be checked
            // here too, or a round over many folders would overshoot it.
            if (out.size() == count) break;
        }
        // Ends the loop once no folder has a file left for this round. With a count of SIZE_MAX,
        // or an empty corpus, this is the only way out.
        if (!any) break;
    }
    return out;
}

TEST(PdfAPeers, GhostscriptOutputValidatesAtItsPart) {
    const fs::path icc = "/usr/share/color/icc/ghostscript/srgb.icc";
    if (!kiln_test::have_tool("gs") || !fs::exists(icc)) GTEST_SKIP() << "gs or srgb.icc missing";
    if (!kiln_test::sample_corpus_dir()) GTEST_SKIP() << "no sample corpus";
    const auto definition = kiln_test::ghostscript_pdfa_definition(icc);
    if (!definition) GTEST_SKIP() << "no PDFA_def.ps";
    log::set_max_level(log::Level::Error);
    kiln_test::TempDir dir;
    // Named by a full path: Ghostscript would otherwise find its own file of that name first.
    const fs::path def = dir / "PDFA_def.ps";
    kiln_test::write_file(def, *definition);
    const struct {
        int part;
        PdfALevel level;
    } parts[] = {{1, PdfALevel::A1b}, {2, PdfALevel::A2b}, {3, PdfALevel::A3b}};
    const auto sample = spread_sample(documents_to_run(2));
    for (const fs::path& input : sample) {
        for (const auto& [part, level] : parts) {
            SCOPED_TRACE(input.string() + " part " + std::to_string(part));
            const fs::path out = dir / "out.pdf";
            // The definition file goes before the input so that its output intent is set up for
            // the document that follows. It refers to the ICC profile by path, which Ghostscript's
            // file access control must be told to allow. Policy 1 drops features that PDF/A
            // forbids instead of giving up on conformance.
            const auto r = kiln_test::run_command(fmt::format(
                "gs -q -dPDFA={} -dPDFACompatibilityPolicy=1 "
                "-sColorConversionStrategy=RGB -sDEVICE=pdfwrite "
                "--permit-file-read={} -o {} {} {}",
                part, kiln_test::shell_quote(icc.string()), kiln_test::shell_quote(out.string()),
                kiln_test::shell_quote(def.string()), kiln_test::shell_quote(input.string())));
            // A failed conversion says nothing about the validator, so it is reported and passed
            // over. Leaving here also matters because out.pdf is reused: what lies there could be
            // from the previous part.
            if (r.status != 0) {
                std::cout << "set aside (gs failed): " << input << " part " << part << "\n";
                continue;
            }
            const auto bytes = kiln_test::read_file(out);
            // Checks the setup before the validator: without an output intent the verdict below
            // would be about the conversion. This is a search of the raw bytes, so it relies on
            // the key standing uncompressed in the file.
            ASSERT_NE(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())
                          .find("/OutputIntents"),
                      std::string_view::npos)
                << "Ghostscript wrote no output intent";
            auto doc = open_file(out);
            ASSERT_TRUE(doc);
            auto report = validate_pdfa(*doc, level, {});
            ASSERT_TRUE(report) << report.error();
            // Collected before the verdict is tested, because the same text ends the printed table
            // row and explains a failure.
            std::string errors;
            for (const PdfAIssue& e : report->errors)
                errors += fmt::format(" [{}] {};", unsigned(e.code), e.message);
            std::cout << fmt::format("gs part {} {}: compliant {} errors {} warnings {}{}\n", part,
                                     input.filename().string(), report->compliant,
                                     report->errors.size(), report->warnings.size(), errors);
            // A non-fatal check, so the remaining parts and documents still run and print their
            // rows.
            EXPECT_TRUE(report->compliant) << errors;
            // Separate from compliance: it shows that the level was read from the document's own
            // identification and not just taken from the argument.
            EXPECT_EQ(report->declared_level, level);
        }
    }
}

// `input` with its catalog's /Metadata replaced by a packet that claims PDF/A-`part`b and
// says nothing else, written by qpdf from a JSON update: the document is not converted.
bool write_with_claim(const fs::path& input, const fs::path& output, int part,
                      const kiln_test::TempDir& dir) {
    // Returns false whenever the claim could not be written, which the caller treats as a document
    // to set aside. The two intermediate files in `dir` have fixed names and are overwritten by
    // each call.
    const auto r = kiln_test::run_command("qpdf --json-output=2 --json-key=qpdf " +
                                          kiln_test::shell_quote(input.string()));
    // qpdf exits with 3 when it succeeded with warnings, which is common for real documents, so
    // that status is accepted here and for the update below.
    if (r.status != 0 && r.status != 3) return false;
    // With exceptions turned off, malformed output gives a discarded value, which the next line
    // turns into a plain false.
    const nlohmann::json all = nlohmann::json::parse(r.output, nullptr, false);
    if (all.is_discarded() || !all.contains("qpdf")) return false;
    // The "qpdf" value is a two-element array: element 0 is a header that holds `maxobjectid`,
    // element 1 maps "trailer" and "obj:N G R" keys to the objects.
    const nlohmann::json& objects = all["qpdf"][1];
    const std::string root = objects["trailer"]["value"].value("/Root", "");
    // The trailer gives the root as a reference string, so "1 0 R" leads to the key "obj:1 0 R".
    const std::string key = "obj:" + root;
    if (root.empty() || !objects.contains(key) || !objects[key].contains("value")) return false;
    // One past the highest number in use gives the packet an object of its own: with a maximum of
    // 57 it becomes "58 0 R", and no existing object is overwritten.
    int max_id = all["qpdf"][0].value("maxobjectid", 0);
    // A full copy, because the update replaces the object's whole value: a catalog holding only
    // /Metadata would lose its /Pages and everything else.
    nlohmann::json catalog = objects[key]["value"];
    const std::string metadata = fmt::format("{} 0 R", max_id + 1);
    catalog["/Metadata"] = metadata;
    const fs::path packet = dir / "packet.xml";
    kiln_test::write_file(packet, kiln_test::xmp_packet(std::to_string(part), "B"));
    nlohmann::json update;
    // The update has the same two-part shape as the output read above, with the raised maximum and
    // just the two objects that change. The stream's data is named by path, so packet.xml must
    // still be there when qpdf applies the update.
    update["qpdf"] =
        nlohmann::json::array({{{"jsonversion", 2}, {"maxobjectid", max_id + 1}},
                               {{key, {{"value", catalog}}},
                                {"obj:" + metadata,
                                 {{"stream",
                                   {{"dict", {{"/Type", "/Metadata"}, {"/Subtype", "/XML"}}},
                                    {"datafile", packet.string()}}}}}}});
    const fs::path patch = dir / "update.json";
    kiln_test::write_file(patch, update.dump());
    const int status =
        kiln_test::run_command("qpdf " + kiln_test::shell_quote(input.string()) + " " +
                               kiln_test::shell_quote(output.string()) +
                               " --update-from-json=" + kiln_test::shell_quote(patch.string()))
            .status;
    // The existence test speaks for this run only if no older output was left at that path, so the
    // caller removes it first.
    return (status == 0 || status == 3) && fs::exists(output);
}

// The same documents with a claim written by hand and not converted: ordinary files do not
// conform, and the validation must not say they do.
TEST(PdfAPeers, OrdinaryDocumentsClaimedByHandAreNotCompliant) {
    if (!kiln_test::have_tool("qpdf")) GTEST_SKIP() << "qpdf missing";
    if (!kiln_test::sample_corpus_dir()) GTEST_SKIP() << "no sample corpus";
    log::set_max_level(log::Level::Error);
    kiln_test::TempDir dir;
    for (const fs::path& input : spread_sample(documents_to_run(2))) {
        for (const auto& [part, level] :
             {std::pair{1, PdfALevel::A1b}, {2, PdfALevel::A2b}, {3, PdfALevel::A3b}}) {
            SCOPED_TRACE(input.string() + " part " + std::to_string(part));
            const fs::path claimed = dir / "claimed.pdf";
            // The name is reused for each part and input. Without the removal, a file from the
            // previous round could pass for the result of this one.
            fs::remove(claimed);
            if (!write_with_claim(input, claimed, part, dir)) {
                std::cout << "set aside (qpdf could not write the claim): " << input << "\n";
                continue;
            }
            auto doc = open_file(claimed);
            ASSERT_TRUE(doc);
            auto report = validate_pdfa(*doc, level, {});
            ASSERT_TRUE(report) << report.error();
            // Without this the test could pass for the wrong reason: a document whose claim was
            // lost would be non-compliant merely for lacking identification.
            ASSERT_EQ(report->declared_level, level) << "the claim was not written";
            // The first finding of each code, and how many there are.
            std::map<unsigned, std::pair<std::string, size_t>> by_code;
            // Groups the findings to keep the row short: three findings of code 4 become one entry
            // with the first message and "(x3)".
            for (const PdfAIssue& e : report->errors) {
                auto& [first, n] = by_code[e.code];
                if (n++ == 0) first = e.message;
            }
            std::string listed;
            for (const auto& [code, seen] : by_code)
                listed += fmt::format(" [{}] {} (x{});", code, seen.first, seen.second);
            std::cout << fmt::format("claimed part {} {}: compliant {} errors {}{}\n", part,
                                     input.filename().string(), report->compliant,
                                     report->errors.size(), listed);
            EXPECT_FALSE(report->compliant);
        }
    }
}

// The names pdffonts lists with emb "no" (name, type), and all names it lists.
struct PeerFonts {
    // Both members are filled together, so each name in the set has an entry in the type map. A
    // name listed twice keeps the type of its last line.
    std::set<std::string> unembedded;
    std::map<std::string, std::string> type_of_unembedded;
};

// Parses the printed table. The exit status is not looked at; a run without table lines gives
// empty sets.
PeerFonts pdffonts(const fs::path& file) {
    PeerFonts fonts;
    const auto r = kiln_test::run_command("pdffonts " + kiln_test::shell_quote(file.string()));
    std::istringstream lines(r.output);
    std::string line;
    int n = 0;
    while (std::getline(lines, line)) {
        if (++n <= 2) continue; // header and rule
        std::vector<std::string> tokens;
        std::istringstream words(line);
        for (std::string w; words >> w;) tokens.push_back(w);
        if (tokens.size() < 7) continue;
        // Columns are counted from the end because the type may contain spaces. The last five
        // tokens are emb, sub, uni and the two numbers of the object ID. In "Foo CID TrueType
        // Identity-H yes yes yes 12 0", nine tokens, index 4 is emb.
        const std::string& emb = tokens[tokens.size() - 5];
        std::string type;
        // Joins what lies between the name and the encoding: in the nine-token example, tokens 1
        // and 2 give "CID TrueType".
        for (size_t i = 1; i + 6 < tokens.size(); ++i)
            type += (type.empty() ? "" : " ") + tokens[i];
        if (emb == "no") {
            fonts.unembedded.insert(tokens[0]);
            fonts.type_of_unembedded[tokens[0]] = type;
        }
    }
    return fonts;
}

// Where fonts sit that the font check does not read (it reads only each page's own
// /Resources): the names of fonts in resources a page inherits from the page tree, in form
// XObjects and in annotation appearances. A font pdffonts calls unembedded that the check does
// not name is counted under the first of these that holds it.
struct FontPlaces {
    std::set<std::string> inherited, forms, annotations;
};

// Walks every page's resources, nested forms and annotation appearances, and sorts the font names
// it meets by place. Meant for a single run, since the result is moved out and the visited forms
// are remembered.
class FontPlaceWalk {
public:
    explicit FontPlaceWalk(const PdfDocument& doc) : doc_(doc) {}

    FontPlaces run() {
        // If the page count cannot be read, the loop does not start and the result is empty; a
        // page that cannot be loaded is skipped.
        const Result<uint64_t> count = doc_.page_count();
        for (uint64_t i = 0; count && i < *count; ++i) {
            const Result<ObjectRef> ref = doc_.page_ref(i);
            if (!ref) continue;
            // Loads the page object itself, because only its own dictionary shows whether
            // /Resources stands on the page or comes from the page tree.
            const Result<Object> own = doc_.load_object(*ref);
            const Dictionary* od = own ? own->as_dict() : nullptr;
            if (!od) continue;
            if (const Object* res = od->get("Resources")) {
                // No set is passed for the page's own fonts, but the walk is still needed to reach
                // the forms those resources name.
                fonts_of(*res, nullptr, 0);
            } else if (Result<Object> page = doc_.get_page(i); page && page->as_dict()) {
                if (const Object* inherited = page->as_dict()->get("Resources"))
                    fonts_of(*inherited, &places_.inherited, 0);
            }
            if (const Object* annots = od->get("Annots")) {
                // Resolved values are kept in named locals throughout this class, since the array
                // and dictionary pointers taken from them point into the object.
                const Object list = doc_.resolve_or_keep(*annots);
                if (const Array* a = list.as_array())
                    for (const Object& annot : *a) appearance_fonts(annot);
            }
        }
        return std::move(places_);
    }

private:
    static constexpr int kMaxFormDepth = 12;

    // A composite font adds both its own /BaseFont and that of its first descendant, so a name can
    // be matched in either form. Anything that is not a dictionary adds nothing.
    void add_font_names(const Object& value, std::set<std::string>& into) {
        const Object font = doc_.resolve_or_keep(value);
        const Dictionary* d = font.as_dict();
        if (!d) return;
        if (const std::string* base = d->get_name("BaseFont")) into.insert(*base);
        if (const Object* descendants = d->get("DescendantFonts")) {
            const Object list = doc_.resolve_or_keep(*descendants);
            if (const Array* a = list.as_array(); a && !a->empty()) {
                const Object first = doc_.resolve_or_keep((*a)[0]);
                if (first.as_dict())
                    if (const std::string* base = first.as_dict()->get_name("BaseFont"))
                        into.insert(*base);
            }
        }
    }

    // The fonts of a resource dictionary go to `into` (none: the page's own, which the check
    // reads), those of its forms to the forms set, unless `into` is the annotations set.
    void fonts_of(const Object& resources_value, std::set<std::string>* into, int depth) {
        const Object resources = doc_.resolve_or_keep(resources_value);
        const Dictionary* rd = resources.as_dict();
        // Depths 0 to 12 are read. The limit backs up the visited set, which knows only forms
        // reached through a reference.
        if (!rd || depth > kMaxFormDepth) return;
        if (const Object* fonts_value = rd->get("Font"); fonts_value && into) {
            const Object fonts = doc_.resolve_or_keep(*fonts_value);
            if (const Dictionary* fd = fonts.as_dict())
                for (const auto& [name, font] : *fd) add_font_names(font, *into);
        }
        const Object xobjects =
            rd->get("XObject") ? doc_.resolve_or_keep(*rd->get("XObject")) : Object();
        const Dictionary* xd = xobjects.as_dict();
        if (!xd) return;
        // The annotations set passes down to nested forms. From any other start, including
        // inherited resources, fonts found inside a form count as form fonts.
        std::set<std::string>* form_sink =
            into == &places_.annotations ? &places_.annotations : &places_.forms;
        for (const auto& [name, value] : *xd) {
            // Each referenced XObject is entered once in the whole walk, which ends cycles and
            // keeps shared forms from being read for every page. A form met first through a page
            // therefore stays under forms, even if an appearance uses it too.
            if (const auto ref = value.as_reference(); ref && !visited_.insert(*ref).second)
                continue;
            const Object form = doc_.resolve_or_keep(value);
            const Dictionary* d = form.as_dict();
            if (!form.is_stream() || !d || !d->get("Subtype") ||
                !d->get("Subtype")->is_name("Form"))
                continue;
            if (const Object* res = d->get("Resources")) fonts_of(*res, form_sink, depth + 1);
        }
    }

    void appearance_fonts(const Object& annot_value) {
        const Object annot = doc_.resolve_or_keep(annot_value);
        const Dictionary* d = annot.as_dict();
        const Object* ap_value = d ? d->get("AP") : nullptr;
        if (!ap_value) return;
        const Object ap = doc_.resolve_or_keep(*ap_value);
        if (!ap.as_dict()) return;
        for (const auto& [key, state_value] : *ap.as_dict()) {
            const Object state = doc_.resolve_or_keep(state_value);
            std::vector<Object> streams;
            // The stream test must come first: a stream also yields a dictionary, whose entries
            // would otherwise be taken for appearance states. A plain dictionary maps state names
            // to streams, so << /On 5 0 R /Off 6 0 R >> gives two.
            if (state.is_stream()) {
                streams.push_back(state);
            } else if (const Dictionary* sd = state.as_dict()) {
                for (const auto& [name, s] : *sd) streams.push_back(doc_.resolve_or_keep(s));
            }
            for (const Object& s : streams)
                if (s.is_stream())
                    if (const Object* res = s.as_dict()->get("Resources"))
                        fonts_of(*res, &places_.annotations, 1);
        }
    }

    // Held by reference, so the document must outlive the walk.
    const PdfDocument& doc_;
    FontPlaces places_;
    std::set<ObjectRef> visited_;
};

// A catalog /Names whose /EmbeddedFiles tree holds no pair and no kids.
bool empty_embedded_files_tree(const PdfDocument& doc) {
    // False when there is no /EmbeddedFiles key at all; true when its value is not a dictionary. A
    // missing or non-array /Names or /Kids counts as empty, while any kid makes the tree non-empty
    // without looking inside it.
    const Result<Object> catalog = doc.catalog();
    if (!catalog || !catalog->as_dict() || !catalog->as_dict()->get("Names")) return false;
    const Object names = doc.resolve_or_keep(*catalog->as_dict()->get("Names"));
    const Object* files_value = names.as_dict() ? names.as_dict()->get("EmbeddedFiles") : nullptr;
    if (!files_value) return false;
    const Object files = doc.resolve_or_keep(*files_value);
    const Dictionary* d = files.as_dict();
    if (!d) return true;
    const Object pairs = d->get("Names") ? doc.resolve_or_keep(*d->get("Names")) : Object();
    const Object kids = d->get("Kids") ? doc.resolve_or_keep(*d->get("Kids")) : Object();
    return (!pairs.as_array() || pairs.as_array()->empty()) &&
           (!kids.as_array() || kids.as_array()->empty());
}

TEST(PdfAPeers, FindingsAgreeWithPopplerTools) {
    for (const char* tool : {"pdffonts", "pdfinfo", "pdfdetach"})
        if (!kiln_test::have_tool(tool)) GTEST_SKIP() << tool << " missing";
    auto files = kiln_test::corpus_files("pdf", {".pdf"});
    if (files.empty()) GTEST_SKIP() << "no sample corpus";
    log::set_max_level(log::Level::Error);
    const size_t limit = documents_to_run(12);
    // Strides over the whole list instead of taking its start: 100 files with a limit of 12 give a
    // step of 8, hence 13 candidates. The spare one can stand in for a document that does not
    // open.
    const size_t step = limit >= files.size() ? 1 : files.size() / limit;
    size_t docs = 0, failed = 0, font_errors = 0;
    std::map<std::string, size_t> missed;
    size_t encrypted = 0, javascript = 0, attachments = 0, empty_file_trees = 0, identified = 0;
    size_t unopened_by_poppler = 0;
    for (size_t i = 0; i < files.size() && docs < limit; i += step) {
        const fs::path& file = files[i];
        SCOPED_TRACE(file.string());
        auto doc = open_file(file);
        // Not counted in `docs`, so an unreadable file does not use up the limit.
        if (!doc) continue;
        ++docs;
        auto report = validate_pdfa(*doc, PdfALevel::A2b, {});
        if (!report) {
            ++failed;
            std::cout << "validation failed: " << file << ": " << report.error() << "\n";
            continue;
        }
        std::set<uint8_t> codes;
        std::set<std::string> named;
        for (const PdfAIssue& e : report->errors) {
            codes.insert(e.code);
            // Findings of code 4 carry the font's name as their location, which is compared with
            // the pdffonts names below. The dereference requires that location to be set.
            if (e.code == 4) named.insert(*e.location);
        }
        // Every font named unembedded, pdffonts lists unembedded (a Type0 font under its own
        // name, which carries its descendant's name and the encoding).
        const auto info =
            kiln_test::run_command("pdfinfo " + kiln_test::shell_quote(file.string()));
        // poppler refuses a file whose user password is not empty; qpdf then says whether it
        // is encrypted.
        const bool is_encrypted =
            info.output.find("\nEncrypted:      yes") != std::string::npos ||
            (info.status != 0 &&
             kiln_test::run_command("qpdf --is-encrypted " + kiln_test::shell_quote(file.string()))
                     .status == 0);
        encrypted += is_encrypted;
        // Checked in both directions: the finding must be present for an encrypted file and absent
        // for any other.
        EXPECT_EQ(codes.contains(22), is_encrypted);
        if (info.status != 0) {
            ++unopened_by_poppler;
            // The comparisons below all need output from poppler, which it cannot give for this
            // file.
            continue;
        }
        const PeerFonts peer = pdffonts(file);
        // This direction is strict: a font reported here must be unembedded for pdffonts too.
        // "Foo" is matched by "Foo" or by a composite name such as "Foo-Identity-H".
        for (const std::string& name : named) {
            ++font_errors;
            bool listed = peer.unembedded.contains(name);
            for (const std::string& p : peer.unembedded)
                listed = listed || p.starts_with(name + "-");
            EXPECT_TRUE(listed) << "font " << name << " reported but embedded by pdffonts";
        }
        std::optional<FontPlaces> places;
        // The reverse direction only counts. Fonts the check does not name are sorted by cause for
        // the printed summary and do not fail the test.
        for (const std::string& p : peer.unembedded) {
            bool seen = named.contains(p);
            for (const std::string& n : named) seen = seen || p.starts_with(n + "-");
            if (seen) continue;
            if (peer.type_of_unembedded.at(p) == "Type 3") {
                ++missed["Type 3 (no program required)"];
                continue;
            }
            // Walking the whole document is costly, so it happens at most once per document, and
            // only when a font needs explaining.
            if (!places) places = FontPlaceWalk(*doc).run();
            const char* cause = places->inherited.contains(p)     ? "inherited resources"
                                : places->forms.contains(p)       ? "form XObjects"
                                : places->annotations.contains(p) ? "annotation appearances"
                                                                  : nullptr;
            if (cause) {
                ++missed[cause];
            } else {
                ++missed["other"];
                std::cout << "unembedded per pdffonts, cause not found: " << p << " in " << file
                          << "\n";
            }
        }
        // One-way: a script finding must be backed by pdfinfo, but scripts that only pdfinfo sees
        // are not held against the check.
        if (codes.contains(19)) {
            ++javascript;
            const auto js =
                kiln_test::run_command("pdfinfo -js " + kiln_test::shell_quote(file.string()));
            // pdfinfo -js prints each script it finds, and nothing without one.
            EXPECT_NE(js.output.find_first_not_of(" \t\r\n"), std::string::npos);
        }
        if (codes.contains(27)) {
            ++attachments;
            const auto list =
                kiln_test::run_command("pdfdetach -list " + kiln_test::shell_quote(file.string()));
            // The check objects to the /EmbeddedFiles key itself, which PDF/A-1 forbids even
            // over an empty tree; pdfdetach then lists nothing.
            if (list.output.starts_with("0 embedded files")) {
                ++empty_file_trees;
                EXPECT_TRUE(empty_embedded_files_tree(*doc)) << list.output;
            }
        }
        const auto meta =
            kiln_test::run_command("pdfinfo -meta " + kiln_test::shell_quote(file.string()));
        // Looks for the property names in the packet's text. When both are there, neither code 0
        // nor code 1 may be reported, whatever level the packet claims.
        if (meta.output.find("pdfaid:part") != std::string::npos &&
            meta.output.find("pdfaid:conformance") != std::string::npos) {
            ++identified;
            EXPECT_FALSE(codes.contains(0) || codes.contains(1));
        }
    }
    std::string causes;
    for (const auto& [cause, n] : missed) causes += fmt::format(" {} {};", cause, n);
    std::cout << fmt::format(
        "documents {}; validation failed {}; not opened by poppler {}; "
        "code-4 fonts {} (all unembedded per pdffonts); "
        "pdffonts unembedded fonts the check does not name, by cause:{} encrypted {}; "
        "JavaScript {}; attachments {} (of them with an empty /EmbeddedFiles tree {}); "
        "identified in XMP {}\n",
        docs, failed, unopened_by_poppler, font_errors, causes, encrypted, javascript, attachments,
        empty_file_trees, identified);
}

} // namespace
} // namespace pdf_kiln::compliance
