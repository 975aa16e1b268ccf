/*
 * Classifies a word, then tests which stretch of the Word enum holds it.
 */
#include "engine/words.h"

namespace words {

bool is_reserved(std::string_view word) {
    return is_reserved_word(classify(word));
}

std::optional<std::uint32_t> month(std::string_view word) {
    return month_of(classify(word));
}

} // namespace words
