// Word bags and their F1 score: how tests compare our text with a peer's when only the words,
// not their order, must agree.
#pragma once

#include <algorithm>
#include <map>
#include <string>
#include <vector>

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

// Words as lower-cased runs of letters and digits (bytes above ASCII count as letters), so that
// punctuation and line breaks a reader adds or drops do not count.
inline std::vector<std::string> alphanumeric_words(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    for (const char ch : text + " ") {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c >= 0x80) {
            word += ch;
        } else if (c >= 'A' && c <= 'Z') {
            word += static_cast<char>(c - 'A' + 'a');
        } else if (!word.empty()) {
            words.push_back(std::move(word));
            word.clear();
        }
    }
    return words;
}

inline WordBag bag_of(const std::vector<std::string>& words) {
    WordBag bag;
    for (const auto& w : words) ++bag[w];
    return bag;
}

// Reading order: the longest common subsequence of the two word sequences over the reference's
// length (patience-style, n log n).
inline double word_order_score(const std::vector<std::string>& ours,
                               const std::vector<std::string>& reference) {
    if (reference.empty()) return 1.0;
    std::map<std::string, std::vector<size_t>> positions;
    for (size_t j = 0; j < reference.size(); ++j) positions[reference[j]].push_back(j);
    std::vector<size_t> tails;
    for (const auto& w : ours) {
        const auto it = positions.find(w);
        if (it == positions.end()) continue;
        for (auto j = it->second.rbegin(); j != it->second.rend(); ++j) {
            const auto k = std::lower_bound(tails.begin(), tails.end(), *j);
            if (k == tails.end())
                tails.push_back(*j);
            else
                *k = *j;
        }
    }
    return double(tails.size()) / double(reference.size());
}

} // namespace kiln_test
