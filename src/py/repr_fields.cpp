/*
 * Joins the fields as name=value after the class name, with ", " between them; no fields gives
 * "Name()".
 */
#include "py/repr_fields.hpp"

namespace kelvane::py {

std::string repr_of(std::string_view class_name, std::initializer_list<ReprField> fields) {
    std::string text(class_name);
    text += '(';
    const char* separator = "";
    for (const ReprField& field : fields) {
        text.append(separator).append(field.name).append("=").append(field.value);
        separator = ", ";
    }
    return text + ")";
}

}  // namespace kelvane::py
