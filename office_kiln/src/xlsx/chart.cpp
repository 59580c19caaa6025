// Text summaries of chart parts: the titles, the categories of the first series that has
// any, and each series' name and values.
#include <fmt/format.h>

#include "core/xml.hpp"
#include "util/text_lines.hpp"
#include "xlsx/drawing.hpp"

namespace office_kiln::xlsx {

namespace xml = core::xml;
using xml::EventKind;

namespace {

struct Series {
    std::string name;
    std::vector<std::string> values;
};

// Collects a chart's text from element events: start, text and end in document order, then compose
// once. It knows where a value belongs from the names of the open elements, not from their exact
// path.
class ChartReader {
public:
    void start(std::string_view name) {
        stack_.push_back(std::string(name));
        count(name, +1);
        if (name == "ser") {
            // Values and categories belong to the series being read, so both start afresh here.
            current_ = Series{};
            current_categories_.clear();
        }
    }

    void text(std::string_view piece) {
        const std::string_view t = pdf_kiln::util::trim_unicode(piece);
        if (t.empty() || stack_.empty()) return;
        // Only the innermost element decides: v text is a cached value, t text goes towards a
        // title.
        if (stack_.back() == "v")
            value_ += t;
        else if (stack_.back() == "t")
            title_ += t;
    }

    void end(std::string_view name) {
        if (!stack_.empty()) {
            // Uses the name on the stack rather than the argument, so each count taken in start is
            // undone exactly once.
            count(stack_.back(), -1);
            stack_.pop_back();
        }
        if (name == "v") {
            const std::string value(pdf_kiln::util::trim_unicode(value_));
            // Cleared before the early return, so a value outside a series cannot run into the
            // next one.
            value_.clear();
            if (value.empty() || !current_ || stack_.empty()) return;
            // The v element is already off the stack, but the tx, cat or val around it is still
            // counted. The first value under tx names the series.
            if (open_tx_ > 0 && current_->name.empty())
                current_->name = value;
            else if (open_cat_ > 0)
                current_categories_.push_back(value);
            else if (open_val_ > 0)
                current_->values.push_back(value);
        } else if (name == "title") {
            // Title text is gathered until the title closes, so several t elements make one entry.
            const std::string_view t = pdf_kiln::util::trim_unicode(title_);
            if (!t.empty()) titles_.emplace_back(t);
            title_.clear();
        } else if (name == "ser" && current_) {
            // Only the first series with categories supplies them; those of later series are
            // dropped.
            if (categories_.empty() && !current_categories_.empty())
                categories_ = std::move(current_categories_);
            current_categories_.clear();
            // Numbered by position among all series: an unnamed third one is "Series 3" even when
            // the first two have names.
            if (current_->name.empty())
                current_->name = fmt::format("Series {}", series_.size() + 1);
            series_.push_back(std::move(*current_));
            current_.reset();
        }
    }

    // Parts with nothing to show add no line, so a chart without any of them gives an empty
    // string.
    std::string compose() const {
        std::vector<std::string> lines;
        if (!titles_.empty())
            lines.push_back(fmt::format("Title: {}", fmt::join(titles_, " \u2014 ")));
        if (!categories_.empty())
            lines.push_back(fmt::format("Categories: {}", fmt::join(categories_, ", ")));
        for (const auto& s : series_) {
            if (s.values.empty())
                lines.push_back(fmt::format("Series: {}", s.name));
            else
                lines.push_back(fmt::format("{}: {}", s.name, fmt::join(s.values, ", ")));
        }
        return fmt::format("{}", fmt::join(lines, "\n"));
    }

private:
    // Open elements named tx, cat and val, counted so that the test for an enclosing one does
    // not walk the stack.
    void count(std::string_view name, int delta) {
        if (name == "tx")
            open_tx_ += delta;
        else if (name == "cat")
            open_cat_ += delta;
        else if (name == "val")
            open_val_ += delta;
    }

    std::vector<std::string> stack_;
    long open_tx_ = 0, open_cat_ = 0, open_val_ = 0;
    std::string value_, title_;
    std::vector<std::string> titles_;
    // Set only between the start and end of a ser element; values met outside are ignored.
    std::optional<Series> current_;
    std::vector<std::string> current_categories_, categories_;
    std::vector<Series> series_;
};

} // namespace

std::string chart_xml_to_text(std::string_view text) {
    xml::ReaderConfig cfg = xml::office_reader_settings();
    // Trimming must stay off because a reference splits the text: "A &amp; B" arrives as "A ", the
    // reference and " B", whose inner blanks have to survive. ChartReader::text trims the joined
    // piece.
    cfg.trim_text_start = false;
    cfg.trim_text_end = false;
    xml::Reader reader(text, cfg);
    ChartReader chart;
    // A text piece runs from one tag to the next, references included.
    std::string piece;
    // Kept apart from piece.empty(), since a text event may add nothing.
    bool in_piece = false;
    for (;;) {
        auto ev = reader.next();
        // A reading error ends the loop like the end of the input, and what was gathered so far is
        // still composed.
        if (!ev || ev->kind == EventKind::Eof) break;
        if (ev->kind == EventKind::Text) {
            if (auto t = xml::unescape_text(ev->data)) piece += *t;
            in_piece = true;
            continue;
        }
        if (ev->kind == EventKind::GeneralRef) {
            (void)xml::append_reference(piece, ev->data);
            in_piece = true;
            continue;
        }
        // Other events neither add to the piece nor end it.
        if (ev->kind != EventKind::Start && ev->kind != EventKind::End) continue;
        if (in_piece) {
            // Handed over before the tag is processed, while the element that holds the text is
            // still on top of the stack.
            chart.text(piece);
            piece.clear();
            in_piece = false;
        }
        if (ev->kind == EventKind::Start)
            chart.start(ev->local_name());
        else
            chart.end(ev->local_name());
    }
    if (in_piece) chart.text(piece);
    return chart.compose();
}

} // namespace office_kiln::xlsx
