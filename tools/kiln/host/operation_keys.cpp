/*
 * Tells which type an operation reads a key as, from one constant table of strings that is
 * searched anew on each call. A lookup tries the operation's common row first and then, for an
 * operation with forms, the row of the form asked for. The row's key list is scanned as text, and
 * the letter after the colon becomes a KeyType. The result keeps three cases apart: a key with its
 * type, a key that is not read, and an operation or form that is not judged.
 */
#include "operation_keys.hpp"

#include <array>

namespace kiln {

namespace {

// One operation, or one form of an operation, and the keys it reads: "name:t" separated by
// spaces, t one of i (Integer), l (Long), n (Number), b (Boolean), s (Text), y (Bytes),
// I (IntegerList), N (NumberList), S (TextList). The row of an operation with forms whose form
// is empty holds the keys every form reads.
struct Row {
    std::string_view op;
    std::string_view form;
    std::string_view keys;
};

// Each pair of operation and form must stand here once, since the search returns the first match.
// An operation or form without keys still needs its row, as builderCreate and newPageSameSize
// have: without it the lookup would answer "not known" instead of "known, key not read".
constexpr std::array kRows = {
    Row{"open", "", "password:s"},
    Row{"docDispose", "", "handleId:i"},
    Row{"extract", "", "handleId:i page:i format:s"},
    Row{"search", "", "handleId:i query:s page:i"},
    Row{"classifyPage", "", "handleId:i page:i"},
    Row{"classifyDocument", "", "handleId:i"},
    Row{"planSplitByBookmarks", "", "handleId:i"},
    Row{"validatePdfA", "", "handleId:i level:l"},
    Row{"validatePdfUa", "", "handleId:i level:i"},
    Row{"render", "", "handleId:i page:i maxWidth:i maxHeight:i pageIndices:I"},
    Row{"extractImages", "", "handleId:i page:i"},
    Row{"getSignatures", "", "handleId:i"},
    Row{"verifySignatures", "", "handleId:i"},
    Row{"registerFallbackFont", "", "kind:s"},
    Row{"sign", "",
        "certificate:y certificatePassword:s certPem:s keyPem:s reason:s location:s "
        "sourceLength:l"},
    Row{"convertTo", "", "handleId:i format:s password:s"},
    Row{"convertToPdf", "", "format:s"},

    Row{"builderCreate", "", ""},
    Row{"builderSetMetadata", "", "handleId:i title:s author:s subject:s keywords:s"},
    Row{"builderAddPage", "", "handleId:i width:n height:n pageType:s"},
    Row{"builderPageDone", "", "handleId:i"},
    Row{"builderSave", "", "handleId:i"},
    Row{"builderDispose", "", "handleId:i"},
    Row{"builderPageOp", "", "handleId:i pageOp:s"},
    Row{"builderPageOp", "newPageSameSize", ""},
    Row{"builderPageOp", "at", "x:n y:n"},
    Row{"builderPageOp", "font", "name:s size:n"},
    Row{"builderPageOp", "text", "text:s"},
    Row{"builderPageOp", "space", "points:n"},
    Row{"builderPageOp", "newline", ""},
    Row{"builderPageOp", "paragraph", "text:s"},
    Row{"builderPageOp", "heading", "text:s level:i"},
    Row{"builderPageOp", "columns", "text:s columnCount:i gapPt:n"},
    Row{"builderPageOp", "horizontalRule", ""},
    Row{"builderPageOp", "image", "data:y x:n y:n width:n height:n altText:s"},
    Row{"builderPageOp", "watermark", "text:s"},
    Row{"builderPageOp", "footnote", "refMark:s noteText:s"},
    Row{"builderPageOp", "linkUrl", "url:s"},
    Row{"builderPageOp", "linkPage", "targetPage:i"},
    Row{"builderPageOp", "textField", "name:s x:n y:n width:n height:n defaultValue:s"},
    Row{"builderPageOp", "checkbox", "name:s x:n y:n width:n height:n checked:b"},
    Row{"builderPageOp", "comboBox", "name:s x:n y:n width:n height:n options:S selected:s"},
    Row{"builderPageOp", "pushButton", "name:s x:n y:n width:n height:n caption:s"},
    Row{"builderPageOp", "signatureField", "name:s x:n y:n width:n height:n"},
    Row{"builderPageOp", "fieldKeystroke", "script:s"},
    Row{"builderPageOp", "fieldFormat", "script:s"},
    Row{"builderPageOp", "fieldValidate", "script:s"},
    Row{"builderPageOp", "fieldCalculate", "script:s"},

    Row{"editorOpen", "", "password:s"},
    Row{"editorSave", "",
        "handleId:i compress:b garbageCollect:b saveMode:i encryptMode:i encryptAlgo:i "
        "encryptPermissions:i encryptUserPw:s encryptOwnerPw:s"},
    Row{"editorExtractPages", "", "handleId:i pages:I"},
    Row{"editorMergeFrom", "", "handleId:i otherBytes:y"},
    Row{"editorGetMetadata", "", "handleId:i"},
    Row{"editorIsModified", "", "handleId:i"},
    Row{"editorDispose", "", "handleId:i"},
    Row{"editorPageMediaBox", "", "handleId:i page:i"},
    Row{"editorRedactionCount", "", "handleId:i page:i"},
    Row{"editorMutate", "", "handleId:i editOp:s"},
    Row{"editorMutate", "movePage", "from:i to:i"},
    Row{"editorMutate", "compress", "quality:i"},
    Row{"editorMutate", "addStamp", "page:i stampType:i x:n y:n width:n height:n opacity:n"},
    Row{"editorMutate", "setTitle", "title:s"},
    Row{"editorMutate", "setAuthor", "author:s"},
    Row{"editorMutate", "setSubject", "subject:s"},
    Row{"editorMutate", "setKeywords", "keywords:s"},
    Row{"editorMutate", "setProducer", "producer:s"},
    Row{"editorMutate", "setCreationDate", "creationDate:s"},
    Row{"editorMutate", "rotateAll", "degrees:i"},
    Row{"editorMutate", "embedFile", "name:s data:y"},
    Row{"editorMutate", "watermark",
        "posFields:N page:i text:s fontSize:n rotation:n opacity:n r:n g:n b:n layer:i posType:i"},
    Row{"editorMutate", "deletePage", "page:i"},
    Row{"editorMutate", "rotatePage", "page:i degrees:i"},
    Row{"editorMutate", "selectPages", "pages:I"},
    Row{"editorMutate", "cropMargins", "left:n right:n top:n bottom:n"},
    Row{"editorMutate", "resizeImage", "page:i imageName:s width:n height:n"},
    Row{"editorMutate", "flattenForms", ""},
    Row{"editorMutate", "eraseRegions", "page:i regions:N"},
    Row{"editorMutate", "addRedaction", "page:i x:n y:n width:n height:n"},
    Row{"editorMutate", "addImageStamp", "imageData:y page:i x:n y:n width:n height:n opacity:n"},
    Row{"editorMutate", "convertToPdfA", "level:i"},
    Row{"editorMutate", "scrubMetadata", ""},
    Row{"editorMutate", "optimizeImages", "quality:i minSize:i"},
    Row{"editorMutate", "setFormFieldValue", "fieldName:s value:s"},
    Row{"editorMutate", "unembedStandardFonts", ""},
    Row{"editorMutate", "flattenAllAnnotations", ""},
    Row{"editorMutate", "applyRedactionsDestructive", ""},
};

// Case matters: 'i' is one integer, 'I' a list of them. A letter outside the set gives no type,
// which a caller cannot tell from a key that is not read, so a new letter in the table needs its
// case here.
std::optional<KeyType> type_of_letter(char c) {
    switch (c) {
    case 'i': return KeyType::Integer;
    case 'l': return KeyType::Long;
    case 'n': return KeyType::Number;
    case 'b': return KeyType::Boolean;
    case 's': return KeyType::Text;
    case 'y': return KeyType::Bytes;
    case 'I': return KeyType::IntegerList;
    case 'N': return KeyType::NumberList;
    case 'S': return KeyType::TextList;
    default: return std::nullopt;
    }
}

// The type `keys` (a row's list) gives `key`, if it names it.
std::optional<KeyType> find_key(std::string_view keys, std::string_view key) {
    // For "handleId:i page:i" and the key "page", the first turn takes "handleId:i", whose name
    // differs, and leaves "page:i"; the second matches and returns Integer. An empty list skips
    // the loop and gives no type.
    while (!keys.empty()) {
        const size_t space = keys.find(' ');
        const std::string_view entry = keys.substr(0, space);
        // The last entry has no space after it. npos + 1 wraps to 0, so without this test substr
        // would return the same text again and the loop would not end.
        keys = space == std::string_view::npos ? std::string_view() : keys.substr(space + 1);
        const size_t colon = entry.find(':');
        // Exactly one letter must follow the colon: in "page:i" the colon is at 4 and the size is
        // 6. The whole name is compared, so "page" does not match "pageIndices:I".
        if (colon + 2 == entry.size() && entry.substr(0, colon) == key)
            return type_of_letter(entry.back());
    }
    return std::nullopt;
}

// An empty form finds the common row. The pointer leads into the constant table, so it stays valid
// and nobody frees it.
const Row* find_row(std::string_view op, std::string_view form) {
    for (const Row& row : kRows)
        if (row.op == op && row.form == form) return &row;
    return nullptr;
}

} // namespace

std::string_view describe(KeyType type) {
    // Integer and Long share their words, so a message does not show the difference in width.
    switch (type) {
    case KeyType::Integer: return "an integer";
    case KeyType::Long: return "an integer";
    case KeyType::Number: return "a number";
    case KeyType::Boolean: return "true or false";
    case KeyType::Text: return "text";
    case KeyType::Bytes: return "the bytes of a file, given as @FILE";
    case KeyType::IntegerList: return "integers separated by commas";
    case KeyType::NumberList: return "numbers separated by commas";
    case KeyType::TextList: return "texts separated by commas";
    }
    // Each enumerator returns above; this serves a value cast from outside the enumeration, for
    // which control would otherwise run off the end.
    return "a value";
}

// An operation that gets rows with forms must also be named here, or look_up_key returns before it
// reaches them. The names returned are themselves keys in the common rows, typed as text.
std::string_view form_key(std::string_view op) {
    if (op == "editorMutate") return "editOp";
    if (op == "builderPageOp") return "pageOp";
    return {};
}

// For "editorMutate", "rotatePage" and "degrees", the common row lacks the key and the form's row
// gives Integer. For "extract" and "pages" the result is known without a type; for "editorMutate"
// with no form and "page" it is not known.
KeyLookup look_up_key(std::string_view op, std::string_view form, std::string_view key) {
    const Row* common = find_row(op, "");
    if (!common) return {};
    // The common row comes first, so handleId gets its type even when the form is missing or
    // unknown. A key listed in both rows would take its type from the common one.
    if (auto type = find_key(common->keys, key)) return {true, type};
    // An operation of one form has no further row to try, so the key is one it does not read;
    // whatever `form` holds is ignored.
    if (form_key(op).empty()) return {true, std::nullopt};
    // An unknown form is the engine's to refuse; its keys are not judged here.
    const Row* row = find_row(op, form);
    // The empty form needs its own test: find_row then returns the common row, not null, and a key
    // that belongs to some form would be reported as not read.
    if (!row || form.empty()) return {};
    return {true, find_key(row->keys, key)};
}

} // namespace kiln
