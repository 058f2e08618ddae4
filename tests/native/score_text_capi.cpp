// C entry for the tests: the four-decimal score text of reprs.
#include <cstring>
#include <string>

#include "core/common/score_text.hpp"

extern "C" __attribute__((visibility("default"))) std::size_t kelvane_test_four_decimals(double value, char* out,
                                                                                          std::size_t capacity) {
    const std::string text = kelvane::text::four_decimals(value);
    if (text.size() < capacity) std::memcpy(out, text.c_str(), text.size() + 1);
    return text.size();
}
