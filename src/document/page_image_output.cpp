/*
 * Turns a page's images into Markdown or HTML, either inline as base64 data URIs or as PNG files
 * referenced by path. Embedding wins when both are asked for, and with neither no image is written
 * out. Both formats share the same naming, encoding and saving helpers, and an image that fails is
 * logged and skipped while the others keep their numbers. Files are written under a temporary name
 * and then renamed, so the final path never shows a half-written image. The only state kept
 * between calls is the counter behind those temporary names.
 */
#include "document/page_image_output.hpp"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "log.hpp"
#include "util/html_escape.hpp"

namespace pdf_kiln {

namespace {

constexpr std::string_view kTarget = "pdf_kiln::document";
constexpr int64_t kMinImageSide = 32;
constexpr int64_t kMinIndexedSide = 64;
// Whole kilobytes for the message only; the cap itself is compared in bytes.
constexpr size_t kInlineCapKb = kMaxInlineImageUriBytes / 1024;

// Both indexes count from zero and are shown from one: image 0 of page 2 reads "Image 1 from page
// 3".
std::string alt_text(size_t i, uint64_t page) {
    return fmt::format("Image {} from page {}", i + 1, page + 1);
}

// The folder and the file name with one separator between them, none added when the folder
// already ends with one. The same text serves as the file's path and as its reference.
std::string image_path(std::string_view dir, size_t i, uint64_t page) {
    std::string path(dir);
    // An empty folder gets no separator, which would turn the relative name into one at the file
    // system root. The folder "out" with image 0 of page 2 gives out/page3_1.png.
    if (!path.empty() && path.back() != '/') path.push_back('/');
    path += fmt::format("page{}_{}.png", page + 1, i + 1);
    return path;
}

// A Markdown link destination: the characters that would end or split it are percent-encoded.
std::string markdown_destination(std::string_view path) {
    // Only the reference is encoded, the file keeps its plain name: "a b(1).png" is linked as
    // a%20b%281%29.png.
    std::string out;
    for (const char c : path) {
        switch (c) {
        case ' ': out += "%20"; break;
        case '(': out += "%28"; break;
        case ')': out += "%29"; break;
        default: out += c;
        }
    }
    return out;
}

// Stands in for an image whose URI is too long, naming its sizes but leaving out the data. The
// payload is what follows the first comma, or the whole text when there is none.
std::string suppressed_comment(std::string_view alt, std::string_view uri) {
    const size_t comma = uri.find(',');
    std::string_view payload = comma == std::string_view::npos ? uri : uri.substr(comma + 1);
    while (!payload.empty() && payload.back() == '=') payload.remove_suffix(1);
    // Four base64 characters carry three bytes, so the size in KB is length * 3 / 4 / 1024,
    // rounded down: 8192 characters give 6 KB. Padding was removed above as it carries no data.
    const uint64_t decoded_kb = uint64_t(payload.size()) * 3 / 4096;
    return fmt::format("<!-- ![{}] suppressed: ~{} KB decoded image (base64 data URI {} KB) "
                       "exceeds {} KB inline-image cap -->",
                       alt, decoded_kb, uri.size() / 1024, kInlineCapKb);
}

// The PNG written in the folder under a fresh temporary name, then moved over `path`.
Status write_file_atomically(const std::string& path, std::span<const uint8_t> bytes) {
    // Shared by all threads, so two saves in one process never try the same name; the process id
    // keeps separate processes apart.
    static std::atomic<uint64_t> counter{0};
    const std::filesystem::path target(path);
    std::filesystem::path temp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        // The temporary name extends the target's own path and so stays in its folder, because a
        // rename can't cross file systems.
        temp = target;
        temp += fmt::format(".{}.{}.tmp", ::getpid(), counter.fetch_add(1));
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // O_EXCL refuses a name that already exists, and only that case is worth another number.
        // Any other error, such as a missing folder, would come back on each try.
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return fail(PdfError::image(fmt::format("Failed to save PNG: {}", std::strerror(errno))));
    // Takes the error number as an argument because close and unlink may overwrite errno before
    // the message is built.
    const auto failed = [&](int err) {
        ::close(fd);
        ::unlink(temp.c_str());
        return fail(PdfError::image(fmt::format("Failed to save PNG: {}", std::strerror(err))));
    };
    size_t done = 0;
    while (done < bytes.size()) {
        const size_t chunk = std::min<size_t>(bytes.size() - done, 8192);
        const ssize_t n = ::write(fd, bytes.data() + done, chunk);
        if (n < 0) {
            // Interrupted before anything was written: the same chunk is tried again.
            if (errno == EINTR) continue;
            return failed(errno);
        }
        // A write may take less than it was offered, so progress follows the returned count and
        // the next chunk starts there.
        done += size_t(n);
    }
    // Closing can report a write error that was held back until now. The descriptor must not be
    // closed a second time, so the failed helper is not used from here on.
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return fail(PdfError::image(fmt::format("Failed to save PNG: {}", std::strerror(err))));
    }
    // The rename replaces an existing file in one step; if it fails, the old file stays and the
    // temporary one is removed.
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return fail(PdfError::image(fmt::format("Failed to save PNG: {}", std::strerror(err))));
    }
    return {};
}

// File mode: each image saved, with (index, reference) for those that were.
template <class Emit>
void save_images(std::span<const extractors::PdfImage> images, const std::string& dir,
                 uint64_t page, Emit&& emit) {
    for (size_t i = 0; i < images.size(); ++i) {
        const std::string path = image_path(dir, i, page);
        std::error_code ignored;
        // An error here is dropped: if the folder really is missing, opening the file fails next
        // and is logged for that image.
        std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
        if (auto saved = save_image_png(images[i], path); !saved) {
            log::warn(kTarget, "Failed to save image {}: {}", i, saved.error().message());
            continue;
        }
        // Reached only once the file is in place, so no reference points to an image that failed
        // to save.
        emit(i, path);
    }
}

} // namespace

std::string base64_encode(std::span<const uint8_t> bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Four characters for each started group of three bytes: 5 bytes need 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // Three bytes form one 24-bit number, read out as four 6-bit indexes: "Man" becomes TWFu.
        // The top index needs no mask, as nothing lies above bit 23.
        const uint32_t v = uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8 | bytes[i + 2];
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    if (const size_t rest = bytes.size() - i; rest > 0) {
        // One or two bytes remain; the absent ones count as zero and padding fills the group to
        // four characters, so "M" gives TQ== and "Ma" gives TWE=.
        const uint32_t v = uint32_t(bytes[i]) << 16 | (rest == 2 ? uint32_t(bytes[i + 1]) << 8 : 0);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

extractors::ImageListFilter page_image_limits(const ConversionOptions& options) {
    extractors::ImageListFilter limits;
    limits.min_width = kMinImageSide;
    limits.min_height = kMinImageSide;
    limits.max_pixels = options.max_image_pixels.value_or(kDefaultMaxImagePixels);
    limits.indexed_min_side = kMinIndexedSide;
    return limits;
}

Result<std::string> image_data_uri(const extractors::PdfImage& image) {
    // JPEG data goes out as it is, with no second encoding; everything else is converted to PNG.
    if (image.data.is_jpeg()) return "data:image/jpeg;base64," + base64_encode(image.data.bytes);
    auto png = image.to_png_bytes();
    if (!png) return fail(std::move(png.error()));
    return "data:image/png;base64," + base64_encode(*png);
}

Status save_image_png(const extractors::PdfImage& image, const std::string& path) {
    // Encoding comes first, so an image that can't be encoded leaves no file behind and an earlier
    // file at the path untouched.
    auto png = image.to_png_bytes();
    if (!png) return fail(std::move(png.error()));
    return write_file_atomically(path, *png);
}

std::string markdown_page_images(std::span<const extractors::PdfImage> images,
                                 const ConversionOptions& options, uint64_t page_index) {
    std::string out;
    const auto separate = [&] {
        // The rule is written once, ahead of the first image that yields output. If every image
        // fails, the result stays empty and the page gets no stray rule.
        if (out.empty()) out = "\n\n---\n\n";
    };
    if (options.embed_images) {
        for (size_t i = 0; i < images.size(); ++i) {
            auto uri = image_data_uri(images[i]);
            if (!uri) {
                log::warn(kTarget, "Failed to encode image {}: {}", i, uri.error().message());
                continue;
            }
            separate();
            const std::string alt = alt_text(i, page_index);
            // A URI of exactly the cap is still inlined; beyond it, a comment takes the image's
            // place.
            if (uri->size() <= kMaxInlineImageUriBytes)
                out += fmt::format("![{}]({})\n\n", alt, *uri);
            else
                out += suppressed_comment(alt, *uri) + "\n\n";
        }
    } else if (options.image_output_dir) {
        save_images(images, *options.image_output_dir, page_index,
                    [&](size_t i, const std::string& path) {
                        separate();
                        out += fmt::format("![{}]({})\n\n", alt_text(i, page_index),
                                           markdown_destination(path));
                    });
    }
    return out;
}

std::string html_page_images(std::span<const extractors::PdfImage> images,
                             const ConversionOptions& options, uint64_t page_index) {
    // The wrapper is written whatever becomes of the images, so a caller with nothing to show
    // should not call this.
    std::string out = "\n<div class=\"page-images\">\n";
    const auto image_line = [&](size_t i, std::string_view src) {
        // Both values stand inside quoted attributes, so a quote or ampersand in a folder name has
        // to be escaped.
        out += fmt::format("  <img src=\"{}\" alt=\"{}\" style=\"max-width: 100%;\">\n",
                           util::escape_html(src), util::escape_html(alt_text(i, page_index)));
    };
    if (options.embed_images) {
        for (size_t i = 0; i < images.size(); ++i) {
            auto uri = image_data_uri(images[i]);
            if (!uri) {
                log::warn(kTarget, "Failed to encode image {}: {}", i, uri.error().message());
                continue;
            }
            if (uri->size() <= kMaxInlineImageUriBytes)
                image_line(i, *uri);
            else
                out += "  " + suppressed_comment(alt_text(i, page_index), *uri) + "\n";
        }
    } else if (options.image_output_dir) {
        save_images(images, *options.image_output_dir, page_index, image_line);
    }
    out += "</div>\n";
    return out;
}

} // namespace pdf_kiln
