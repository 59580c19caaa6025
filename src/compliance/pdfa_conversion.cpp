#include "compliance/pdfa_conversion.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "compliance/pdfa_validation.hpp"
#include "compliance/pdfa_xmp.hpp"
#include "document/document.hpp"
#include "document/page_lookup.hpp"
#include "editor/document_editor.hpp"

namespace pdf_kiln::compliance {

// ---- Editor access ---------------------------------------------------------------------------

Result<uint32_t> editor_root_ref(const DocumentEditor& editor) {
    const Dictionary* trailer = editor.source->trailer().as_dict();
    if (trailer && !trailer->empty())
        if (const auto root = trailer->get_reference("Root")) return root->id;
    return fail(PdfError::invalid_pdf("Trailer missing /Root reference"));
}

Result<Dictionary> editor_catalog(const DocumentEditor& editor) {
    auto number = editor_root_ref(editor);
    if (!number) return fail(std::move(number.error()));
    if (auto it = editor.modified_objects.find(*number); it != editor.modified_objects.end())
        if (const Dictionary* d = it->second.as_dict()) return *d;
    auto loaded = editor.source->load_object(*number, 0);
    if (!loaded) return fail(std::move(loaded.error()));
    if (const Dictionary* d = loaded->as_dict()) return *d;
    return fail(PdfError::invalid_pdf("Catalog is not a dictionary"));
}

void store_modified_object(DocumentEditor& editor, uint32_t number, Object object) {
    editor.modified_objects.insert_or_assign(number, std::move(object));
    editor.modified = true;
}

Status store_catalog(DocumentEditor& editor, Dictionary catalog) {
    auto number = editor_root_ref(editor);
    if (!number) return fail(std::move(number.error()));
    store_modified_object(editor, *number, Object::dictionary(std::move(catalog)));
    return {};
}

Result<uint32_t> take_object_number(DocumentEditor& editor) {
    if (editor.next_object_number == 0)
        return fail(PdfError::invalid_pdf("No object numbers left for new objects"));
    return editor.next_object_number++;
}

Result<Object> editor_object(const DocumentEditor& editor, uint32_t number) {
    if (auto it = editor.modified_objects.find(number); it != editor.modified_objects.end())
        return it->second;
    return editor.load_source_object(number);
}

void push_conversion_error(PdfAConversionReport& report, PdfAConversionError error) {
    report.errors.push_back(std::move(error));
}

// ---- One issue -------------------------------------------------------------------------------

Status convert_to_pdfa(const PdfAConversionConfig& config, DocumentEditor& editor,
                       const PdfAIssue& issue, PdfAConversionReport& report,
                       HandledCodes& handled) {
    const PdfAIssueCode c = issue.code;
    const PdfALevel level = config.level;
    auto refuse = [&](std::string message) {
        push_conversion_error(report, PdfAConversionError{std::move(message), c});
        return Status{};
    };
    // Every font issue names its own font, so each one is repaired by itself.
    if (c == 4) {
        if (!config.font_embedding) return refuse("Font embedding disabled in configuration");
        return embed_system_font(level, editor, issue, report);
    }
    // Entered before the repair runs: a code stays handled even when its repair fails.
    if (!handled.insert(c).second) return {};
    switch (c) {
    case 0: return add_xmp_metadata(level, editor, report);
    case 1: return add_pdfa_identification(level, editor, report);
    case 3: return align_xmp_with_info(editor, report);
    // The save writes the page tree afresh, one level listing each page once: the commit at
    // the end of the run must save even when nothing else changed.
    case 5: editor.modified = true; return {};
    case 8:
    case 9: return add_srgb_output_intent(config, editor, report);
    case 15:
        if (!is_level_a(level)) return {};
        if (!config.structure_generation)
            return refuse("Structure tree generation not available; consider using PDF/A-*b level");
        return add_mark_info_and_struct_tree(editor, report);
    case 17: return set_catalog_language(editor, report);
    case 18:
        if (!is_pdfa1(level)) return {};
        if (!config.transparency_flattening)
            return refuse("Transparency flattening disabled for PDF/A-1");
        return flatten_transparency(editor, report);
    case 19:
        if (!config.javascript_removal)
            return refuse("JavaScript removal disabled in configuration");
        return remove_javascript(editor, report);
    case 22:
        if (!config.encryption_removal)
            return refuse("Document is encrypted and encryption removal is disabled");
        return strip_encryption(editor, report);
    case 24: return generate_raster_appearances(editor, report);
    case 27:
        // PDF/A-3 keeps attachments; they need their relationship to the document.
        if (allows_embedded_files(level)) return relate_embedded_files(editor, report);
        if (!config.embedded_file_removal) return refuse("Embedded file removal disabled");
        return remove_embedded_files(editor, report);
    default: return refuse(fmt::format("Cannot automatically fix: {}", issue.message));
    }
}

// ---- Commit ----------------------------------------------------------------------------------

namespace {

// The catalog's metadata stream stored unfiltered and typed as metadata: a packet that was
// already identified keeps its /Filter otherwise, and the save compresses every untyped stream
// it writes. PDF/A wants the packet readable without decoding.
Status unfilter_catalog_metadata(DocumentEditor& editor) {
    auto catalog = editor_catalog(editor);
    if (!catalog) return fail(std::move(catalog.error()));
    const auto ref = catalog->get_reference("Metadata");
    if (!ref) return {};
    auto object = editor_object(editor, ref->id);
    if (!object) return {};
    const Stream* s = object->as_stream();
    if (!s) return {};
    const std::string* type = s->dict.get_name("Type");
    const std::string* subtype = s->dict.get_name("Subtype");
    const bool typed = type && *type == "Metadata" && subtype && *subtype == "XML";
    if (!s->dict.contains("Filter") && typed) return {};
    // Through the source's own loader so an encrypted packet comes out in the clear.
    Result<Bytes> data = editor.modified_objects.contains(ref->id)
                             ? object->decode_stream_data({}, ref->id, ref->gen)
                             : editor.source->decode_stream(*object, ref->id, ref->gen);
    if (!data) return {}; // an undecodable packet is left as it is; validation reports it
    Dictionary dict = s->dict;
    dict.remove("Filter");
    dict.remove("DecodeParms");
    dict.insert("Type", Object::name("Metadata"));
    dict.insert("Subtype", Object::name("XML"));
    dict.insert("Length", Object::integer(static_cast<int64_t>(data->size())));
    store_modified_object(editor, ref->id, Object::stream(std::move(dict), std::move(*data)));
    return {};
}

} // namespace

// ---- The run ---------------------------------------------------------------------------------

Result<PdfAConversionReport> run_pdfa_conversion(const PdfAConversionConfig& config,
                                                 DocumentEditor& editor) {
    PdfAConversionReport report(config.level);
    auto first = validate_pdfa(*editor.source, config.level, config.validation_options);
    if (!first) return fail(std::move(first.error()));
    if (first->compliant) {
        report.validation = std::move(*first);
        report.success = true;
        return report;
    }
    HandledCodes handled;
    std::vector<PdfAIssue> issues = std::move(first->errors);
    // Flattening replaces the document by pictures of its pages, dropping every repair made
    // before it: it runs first, and the pictures are validated afresh for the other repairs.
    if (const auto transparency = std::find_if(issues.begin(), issues.end(),
                                               [](const PdfAIssue& i) { return i.code == 18; });
        transparency != issues.end()) {
        const size_t actions = report.actions.size();
        if (auto ok = convert_to_pdfa(config, editor, *transparency, report, handled); !ok)
            return fail(std::move(ok.error()));
        if (report.actions.size() != actions) {
            auto flattened = validate_pdfa(*editor.source, config.level, config.validation_options);
            if (!flattened) return fail(std::move(flattened.error()));
            issues = std::move(flattened->errors);
        }
    }
    for (const PdfAIssue& issue : issues)
        if (auto ok = convert_to_pdfa(config, editor, issue, report, handled); !ok)
            return fail(std::move(ok.error()));
    if (!handled.contains(8) && !handled.contains(9))
        if (auto ok = add_srgb_output_intent(config, editor, report); !ok)
            return fail(std::move(ok.error()));
    // Attachments shown on pages are embedded files as well, whether or not a name tree
    // lists them.
    if (!allows_embedded_files(config.level) && config.embedded_file_removal)
        if (const uint64_t n = remove_file_attachment_annotations(editor))
            report.add_action(PdfAActionKind::EmbeddedFilesRemoved, 27,
                              fmt::format("Removed {} file attachment annotation(s)", n));
    // A packet that names another part or conformance than the target is identified afresh,
    // so the output declares one level only.
    if (!handled.contains(0) && !handled.contains(1))
        if (auto ok = correct_pdfa_identification(config.level, editor, report); !ok)
            return fail(std::move(ok.error()));
    // Information changed in the editor before the conversion reaches /Info only now.
    if (!handled.contains(0) && !handled.contains(3))
        if (auto ok = align_xmp_with_info(editor, report); !ok) return fail(std::move(ok.error()));
    if (auto ok = unfilter_catalog_metadata(editor); !ok) return fail(std::move(ok.error()));
    // Committed in the clear: the saved output must carry no /Encrypt whatever the editor's
    // later save does by default.
    if (auto ok = editor.commit_pending(config.encryption_removal); !ok)
        return fail(std::move(ok.error()));
    auto last = validate_pdfa(*editor.source, config.level, config.validation_options);
    if (!last) return fail(std::move(last.error()));
    editor.pdfa_target = static_cast<uint8_t>(config.level);
    report.validation = lower_symbolic_font_errors(std::move(*last));
    report.success = report.validation.errors.empty();
    report.validation.compliant = report.success;
    return report;
}

PdfAValidationReport lower_symbolic_font_errors(PdfAValidationReport report) {
    std::vector<PdfAIssue> kept;
    for (PdfAIssue& issue : report.errors) {
        const std::string location = issue.location.value_or("");
        std::string_view name = location;
        if (const size_t plus = name.rfind('+'); plus != std::string_view::npos)
            name.remove_prefix(plus + 1);
        if (issue.code == 4 && (name == "Symbol" || name == "ZapfDingbats")) {
            report.warnings.push_back(PdfAWarning{
                fmt::format("{} (downgraded from error — no open-source equivalent available)",
                            issue.message),
                issue.location, 7});
            continue;
        }
        kept.push_back(std::move(issue));
    }
    report.errors = std::move(kept);
    return report;
}

PdfAConversionConfig edit_conversion_config(std::optional<int32_t> level) {
    PdfAConversionConfig config;
    config.font_embedding = true;
    config.javascript_removal = true;
    config.encryption_removal = true;
    config.transparency_flattening = true;
    config.embedded_file_removal = true;
    config.structure_generation = false;
    config.validation_options.stop_at_first_error = false;
    config.validation_options.include_warnings = true;
    config.level = level == 1 ? PdfALevel::A1b : level == 3 ? PdfALevel::A3b : PdfALevel::A2b;
    return config;
}

} // namespace pdf_kiln::compliance
