// RE2, opened on first use. CMaps, damaged-file repair, search, Markdown and PDF/A metadata match
// with it, but opening a PDF or reading a legacy office file does not, and RE2 is a C++ library:
// linking it made every process load libstdc++.so (with its thousands of symbol relocations)
// beside the copy of the C++ runtime that the library and `kiln` carry. The engine keeps using
// RE2's classes from its header as usual; the few out-of-line functions those calls reach are
// defined in libre2.cpp under RE2's own symbol names and passed on to the library once loaded.
#pragma once

#include <memory>
#include <string>

#include <re2/re2.h>

namespace pdf_kiln::util {

// Every out-of-line RE2 function the engine calls, as plain functions (a member function takes
// its object first): X(member, symbol, return type, parameters...). A call of any other one
// finds no definition when the library is linked: add it here and in libre2.cpp.
#define KILN_LIBRE2_FUNCTIONS(X)                                                                   \
    X(construct, "_ZN3re23RE2C1EPKc", void, re2::RE2*, const char*)                                \
    X(construct_with_options, "_ZN3re23RE2C1ERKNS_11StringPieceERKNS0_7OptionsE", void, re2::RE2*, \
      const re2::StringPiece&, const re2::RE2::Options&)                                           \
    X(destroy, "_ZN3re23RE2D1Ev", void, re2::RE2*)                                                 \
    X(match, "_ZNK3re23RE25MatchERKNS_11StringPieceEmmNS0_6AnchorEPS1_i", bool, const re2::RE2*,   \
      const re2::StringPiece&, size_t, size_t, re2::RE2::Anchor, re2::StringPiece*, int)           \
    X(partial_match_n, "_ZN3re23RE213PartialMatchNERKNS_11StringPieceERKS0_PKPKNS0_3ArgEi", bool,  \
      const re2::StringPiece&, const re2::RE2&, const re2::RE2::Arg* const*, int)                  \
    X(find_and_consume_n, "_ZN3re23RE215FindAndConsumeNEPNS_11StringPieceERKS0_PKPKNS0_3ArgEi",    \
      bool, re2::StringPiece*, const re2::RE2&, const re2::RE2::Arg* const*, int)                  \
    X(global_replace,                                                                              \
      "_ZN3re23RE213GlobalReplaceEPNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEERKS0_RKNS_" \
      "11StringPieceE",                                                                            \
      int, std::string*, const re2::RE2&, const re2::StringPiece&)                                 \
    X(quote_meta, "_ZN3re23RE29QuoteMetaB5cxx11ERKNS_11StringPieceE", std::string,                 \
      const re2::StringPiece&)                                                                     \
    X(parse_string_piece, "_ZN3re212re2_internal5ParseINS_11StringPieceEEEbPKcmPT_", bool,         \
      const char*, size_t, re2::StringPiece*)                                                      \
    X(parse_string,                                                                                \
      "_ZN3re212re2_internal5ParseINSt7__cxx1112basic_stringIcSt11char_"                           \
      "traitsIcESaIcEEEEEbPKcmPT_",                                                                \
      bool, const char*, size_t, std::string*)

#define KILN_LIBRE2_MEMBER(member, symbol, result, ...) result (*member)(__VA_ARGS__) = nullptr;
struct Libre2 {
    KILN_LIBRE2_FUNCTIONS(KILN_LIBRE2_MEMBER)
};
#undef KILN_LIBRE2_MEMBER

// The file name RE2 is opened by, as the build found it.
extern const char* const kLibre2Soname;

// Opens `soname` and resolves every function; null when it cannot be loaded or lacks one.
std::unique_ptr<const Libre2> load_libre2(const char* soname);

// The text of the failure when the library is not available.
inline constexpr const char* kLibre2Unavailable = "RE2 library not available";

// The process's RE2 functions, loaded by the first caller; throws LibraryUnavailable when the
// library cannot be loaded or lacks one of them (a regular expression's constructor and
// matchers have no failure to report).
const Libre2& re2_library();

} // namespace pdf_kiln::util
