#pragma once
// The text of a repr made of named fields: "Name(first=1, second=0.5000)".
// Each value is given as its text (counts with std::to_string, scores with
// text::four_decimals, other objects with their own repr).
#include <initializer_list>
#include <string>
#include <string_view>

namespace kelvane::py {

struct ReprField {
    std::string_view name;
    std::string value;
};

[[nodiscard]] std::string repr_of(std::string_view class_name, std::initializer_list<ReprField> fields);

}  // namespace kelvane::py
