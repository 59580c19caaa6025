// The keys each operation of the engine reads from its request, and the type it reads each as.
// The engine passes over a value of another type and over a key it does not read, which from a
// command line looks like an option that was taken and did nothing (page=abc extracting the
// whole document): kiln types a value by the key it is given for, refuses one that does not
// fit, and warns of a key the operation does not read.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kiln {

enum class KeyType : uint8_t {
    Integer,     // i32; an i64 is read for its low 32 bits
    Long,        // i64
    Number,      // f64, or an integer
    Boolean,     // true or false
    Text,        // str
    Bytes,       // bytes, given as @FILE
    IntegerList, // i32list
    NumberList,  // f64list
    TextList,    // strlist
};

// "an integer", "true or false", ...: what a value of the type is, for messages.
std::string_view describe(KeyType type);

// The key whose value chooses among an operation's forms ("editOp" for editorMutate, "pageOp"
// for builderPageOp), or empty for an operation of one form.
std::string_view form_key(std::string_view op);

struct KeyLookup {
    // False when kiln does not know the operation, or the form asked for: nothing is checked.
    bool known = false;
    // The type the operation reads the key as; absent for a key it does not read.
    std::optional<KeyType> type;
};

// What operation `op`, in the form `form` (the value of its form key; empty when it has none or
// none was given), reads `key` as.
KeyLookup look_up_key(std::string_view op, std::string_view form, std::string_view key);

} // namespace kiln
