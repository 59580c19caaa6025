// Word bags and their F1 score: how tests compare our text with a peer's when only the words,
// not their order, must agree.
#pragma once

#include <algorithm>
#include <map>
#include <string>

namespace kiln_test {

using WordBag = std::map<std::string, int>;

// Words as runs of anything but ASCII blanks.
inline WordBag blank_separated_words(const std::string& text) {
    WordBag bag;
    std::string word;
    for (const char ch : text + " ") {
        if (ch == ' ' || ch == '\n' || ch == '\t' || ch == '\r' || ch == '\f') {
            if (!word.empty()) ++bag[word];
            word.clear();
        } else {
            word += ch;
        }
    }
    return bag;
}

// How many words both bags hold, against how many each holds; two empty bags agree fully.
inline double word_f1(const WordBag& ours, const WordBag& theirs) {
    double common = 0, na = 0, nb = 0;
    for (const auto& [w, n] : ours) {
        na += n;
        if (const auto it = theirs.find(w); it != theirs.end()) common += std::min(n, it->second);
    }
    for (const auto& [w, n] : theirs) nb += n;
    if (na == 0 || nb == 0) return na == nb ? 1.0 : 0.0;
    if (common == 0) return 0.0;
    const double p = common / na, r = common / nb;
    return 2 * p * r / (p + r);
}

inline double word_f1(const std::string& ours, const std::string& theirs) {
    return word_f1(blank_separated_words(ours), blank_separated_words(theirs));
}

} // namespace kiln_test
